/*
 * Carries switch settings from the switch file and the command line into the registry, and onward
 * to child processes and shared libraries. The file is parsed once into a pending list, from which
 * each newly registered switch takes its entries; GSwitch_Initialize warns about the leftovers,
 * takes the command-line words and then closes registration. Words taken there and run-time
 * changes by name are also kept as exported words and environment variables.
 * GSwitch_RegisterSharedLibrary hands the exported words to a library, whose callback runs the
 * same initialisation on copies of them.
 */
#include "base/gen_switchfile.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/gen_switch.h"
#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genfilekind.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/genctype.h"
#include "base/genviewpath.h"
#include "platform/platmodule.h"

namespace {

// A parsed line waiting for its switch to register. It owns its name, and its value has already
// been checked to be 0 or 1.
struct PendingGsw {
    char *name;
    uint8_t value;
    PendingGsw *next;
};

PendingGsw *pending_gsw_list = nullptr;
// Null exactly when the list is empty, which append_pending relies on to choose between linking
// and starting a list.
PendingGsw *pending_gsw_tail = nullptr;

GSwitchArg *exported_head = nullptr;
// Exported settings in the order they were made. Nodes are only added, so a pointer from
// GSwitch_ExportedArgs stays valid.
GSwitchArg *exported_tail = nullptr;

bool gsw_file_read = false;
bool initialize_done = false;
bool so_registration_done = false;

// An empty first byte means that the name has not been looked up yet.
char module_file_name[4096];

// A file that is no switch file at all (a binary file in its place, say)
// has a malformed line for every line end it happens to hold: the first
// few are reported one by one, the rest counted in one line at the end.
constexpr int32_t kReportedLines = 10;
int32_t malformed_lines = 0;

// Counts every malformed line, printed or not, so the reader can give the remainder: with 13 bad
// lines, 10 are reported and 3 are summed up.
void line_warning(const char *format, ...)
{
    if (++malformed_lines > kReportedLines)
        return;
    va_list ap;
    va_start(ap, format);
    gen_message_hook(GEN_MSG_WARNING, format, ap);
    va_end(ap);
}

// Accepts 0x21 to 0x7e. Bytes from 0x80 up fail whether char is signed or not, so they end a name.
bool is_graph(char c)
{
    return c > ' ' && c < 0x7f;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

const char *skip_blanks(const char *p)
{
    while (*p && gen_isspace(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

// Copies the name, and appends so that file order survives; GSwitch_ApplyPendingGsw depends on
// that order for repeated names.
void append_pending(const char *name, size_t length, uint8_t value)
{
    PendingGsw *entry = static_cast<PendingGsw *>(gen_calloc_hook(1, sizeof(PendingGsw)));
    entry->name = gen_strndup(name, static_cast<int64_t>(length));
    entry->value = value;
    if (pending_gsw_tail)
        pending_gsw_tail->next = entry;
    else
        pending_gsw_list = entry;
    pending_gsw_tail = entry;
}

void free_pending(PendingGsw *entry)
{
    gen_free_hook(entry->name);
    gen_free_hook(entry);
}

// One line of the switch file: "<name> <0|1>" with optional blanks around.
void parse_gsw_line(const char *line, int32_t number)
{
    const char *p = skip_blanks(line);
    if (*p == '\0' || *p == '#')
        return;
    const char *name_start = p;
    while (is_graph(*p))
        p++;
    // The name must be followed by a blank. A name that runs to the end of the text, or stops at a
    // control or non-ASCII byte, is rejected here.
    if (*p == '\0' || !gen_isspace(static_cast<unsigned char>(*p))) {
        line_warning("Invalid switch format on line %d: %s\n", number,
                     gen_excerpt(line).c_str());
        return;
    }
    size_t name_length = static_cast<size_t>(p - name_start);
    // The line is read-only and cannot be cut at the name's end, hence a copy, which every return
    // below has to free.
    char *name = gen_strndup(name_start, static_cast<int64_t>(name_length));
    const std::string shown = gen_excerpt(name);

    const char *value_start = skip_blanks(p);
    const char *q = value_start;
    // A sign is let through here so that "-1" is reported as the invalid value -1 and not as a
    // format error.
    if (*q == '+' || *q == '-')
        q++;
    if (!is_digit(*q)) {
        line_warning("Invalid switch value format on line %d for switch %s\n", number,
                     shown.c_str());
        gen_free_hook(name);
        return;
    }
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    long parsed = strtol(value_start, nullptr, 10);
    int32_t value;
    // Clamped rather than cast: with a 64-bit long, 4294967297 would be cut down to 1 and switch
    // something on.
    if (parsed > INT32_MAX || (errno == ERANGE && parsed > 0))
        value = INT32_MAX;
    else if (parsed < INT32_MIN || (errno == ERANGE && parsed < 0))
        value = INT32_MIN;
    else
        value = static_cast<int32_t>(parsed);
    if (value != 0 && value != 1) {
        line_warning("Invalid switch value %d on line %d for switch %s\n", value, number,
                     shown.c_str());
        gen_free_hook(name);
        return;
    }
    // Only plain digits may follow the name: a sign or a comment is garbage.
    const char *rest = value_start;
    // Scans again from the start of the value, sign included. "FixA 01" passes as 1, while "FixA
    // +1" stops at the plus and "FixA 1 # on" at the hash, and both are rejected.
    while (is_digit(*rest))
        rest++;
    rest = skip_blanks(rest);
    if (*rest != '\0') {
        line_warning("Trailing garbage after switch on line %d for switch %s\n", number,
                     shown.c_str());
        gen_free_hook(name);
        return;
    }
    append_pending(name, name_length, static_cast<uint8_t>(value));
    gen_free_hook(name);
}

// Closes the gap and keeps the array null-terminated: with three words and index 1, word 2 moves
// to slot 1 and slot 2 becomes null. The removed string is not freed.
void remove_word(int32_t *argc, char **argv, int32_t index)
{
    for (int32_t i = index; i + 1 < *argc; i++)
        argv[i] = argv[i + 1];
    (*argc)--;
    argv[*argc] = nullptr;
}

}  // namespace

void GSwitch_ReadGswFile(void)
{
    if (gsw_file_read)
        return;
    // Set before the file is opened, so a missing file is not looked for again at each
    // registration.
    gsw_file_read = true;
    char *path = gen_replace_suffix(gen_module_file_name(), ".gsw");
    bool not_regular = false;
    FILE *stream = gen_vp_fopen_regular(path, "rt", &not_regular);
    if (not_regular)
        gen_warning("The switch file %s is not a regular file: no switch is read from it\n",
                    gen_excerpt(path).c_str());
    // A missing file is normal and passes without a message.
    if (!stream) {
        gen_free_hook(path);
        return;
    }
    char *buffer = nullptr;
    int32_t capacity = 0;
    int32_t number = 0;
    malformed_lines = 0;
    while (const char *line = gen_getline(stream, &buffer, &capacity)) {
        number++;
        parse_gsw_line(line, number);
    }
    if (malformed_lines > kReportedLines)
        gen_warning("%d more invalid lines of %s dropped without a warning each\n",
                    malformed_lines - kReportedLines, gen_excerpt(path).c_str());
    gen_free_hook(path);
    gen_free_hook(buffer);
    gen_fclose(stream);
}

// Applies all entries for the name in file order, so with "FixA 1" followed by "FixA 0" the switch
// ends off. Used entries are unlinked, which leaves only unknown names for GSwitch_Initialize to
// warn about.
void GSwitch_ApplyPendingGsw(GSwitch *gsw)
{
    PendingGsw *prev_ptr = nullptr;
    PendingGsw *entry = pending_gsw_list;
    while (entry) {
        PendingGsw *next = entry->next;
        if (!gen_strequal(entry->name, gsw->name)) {
            prev_ptr = entry;
            entry = next;
            continue;
        }
        GSwitch_Set(gsw, entry->value, GSW_SOURCE_GSW_FILE);
        if (entry == pending_gsw_list) {
            ASSERT(prev_ptr == nullptr, "prev_ptr == ((void *)0)", __FILE__, __LINE__, 0);
            pending_gsw_list = next;
        } else {
            ASSERT(prev_ptr != nullptr, "prev_ptr != ((void *)0)", __FILE__, __LINE__, 0);
            if (prev_ptr)
                prev_ptr->next = next;
        }
        free_pending(entry);
        entry = next;
    }
    // prev_ptr is now the last entry kept, or null if none is. A tail still pointing at a freed
    // entry would make the next append write into released memory.
    pending_gsw_tail = prev_ptr;
}

// Runs once per module. Registration comes first, so that known switches claim their file entries
// before the rest are called unknown, and so that command-line words find their switches and
// override the file.
void GSwitch_Initialize(int32_t *argc, char **argv)
{
    if (initialize_done)
        return;
    initialize_done = true;
    GSwitch_RegisterAll();
    GSwitch_ReadGswFile();

    // Lines still waiting name no switch of this module.
    while (pending_gsw_list) {
        PendingGsw *entry = pending_gsw_list;
        pending_gsw_list = entry->next;
        gen_warning("Unknown switch specified in .gsw file: %s\n",
                    gen_excerpt(entry->name).c_str());
        free_pending(entry);
    }
    pending_gsw_tail = nullptr;
    ASSERT(pending_gsw_list == nullptr, "pending_gsw_list == ((void *)0)", __FILE__,
           __LINE__, 0);

    ASSERT(argv != nullptr, "argv != ((void *)0)", __FILE__, __LINE__, 0);
    ASSERT(argc != nullptr, "argc != ((void *)0)", __FILE__, __LINE__, 0);
    if (argv && argc) {
        int32_t i = 0;
        // After a removal the next word has moved into slot i, so i stays put and the shrunken
        // count is read afresh.
        while (i < *argc) {
            const char *word = argv[i];
            // Words from "--" onward belong to the program and stay untouched, even if they look
            // like switches.
            if (word && strcmp(word, "--") == 0)
                break;
            if (word && GSwitch_TakeCommandWord(word))
                remove_word(argc, argv, i);
            else
                i++;
        }
    }
    // Comes last: reads up to this point still count as made before initialisation.
    GSwitch_SetInitializationComplete();
}

// Returns true when the word is to be removed. "-QVXXFixHostBt" has 'X' at index 4 and turns the
// switch on; "-QVXArgZFixHostBt" has 'Z' at index 7 and turns it off. The prefixes are
// case-sensitive, the names are not.
bool GSwitch_TakeCommandWord(const char *word)
{
    const char *name;
    uint8_t value;
    uint32_t source;
    if (strncmp(word, "-QVXX", 5) == 0 || strncmp(word, "-QVXZ", 5) == 0) {
        name = word + 5;
        value = word[4] == 'X';
        source = GSW_SOURCE_COMMAND_LINE;
    } else if (strncmp(word, "-QVXArgX", 8) == 0 || strncmp(word, "-QVXArgZ", 8) == 0) {
        name = word + 8;
        value = word[7] == 'X';
        source = GSW_SOURCE_COMMAND_ARG;
    } else {
        return false;
    }
    if (*name == '\0') {
        gen_warning("No QVX XSwitch name specified, ignoring argument.\n");
        return true;
    }
    GSwitch *gsw = GSwitch_Find(name);
    if (gsw)
        GSwitch_Set(gsw, value, source);
    // Exported even if unknown here, because a shared library may declare the switch.
    GSwitch_ExportArg(name, value);
    // The Arg form is how modules pass settings to each other, so a name unknown to the receiver
    // is expected and gets no warning.
    if (!gsw && source == GSW_SOURCE_COMMAND_LINE)
        gen_warning("No QVX switch found for %s, ignoring\n", gen_excerpt(name).c_str());
    return true;
}

// Exports in the Arg form, so the receiver records "Command Line Arg" as the source. Repeated
// names add further words; since words are taken from left to right, the latest setting wins.
void GSwitch_ExportArg(const char *name, uint8_t value)
{
    GSwitchArg *node = static_cast<GSwitchArg *>(gen_calloc_hook(1, sizeof(GSwitchArg)));
    node->text = gen_asprintf("-QVXArg%s%s", value ? "X" : "Z", name);
    if (exported_tail)
        exported_tail->next = node;
    else
        exported_head = node;
    exported_tail = node;

    // Registration reads the variable under the declared spelling, and this
    // host's environment, unlike the original platform's, tells case apart:
    // a known switch is exported under its declared name.
    const GSwitch *known = GSwitch_Find(name);
    char *variable = gen_asprintf("QVX_GSW_%s", known ? known->name : name);
    // A name the environment cannot hold (one with '=') reaches libraries
    // through the word only.
    gen_setenv(variable, value ? "1" : "0");
    gen_free_hook(variable);
}

const GSwitchArg *GSwitch_ExportedArgs(void)
{
    return exported_head;
}

// Puts the exported words right after the program name, ahead of any "--" and of the caller's own
// words, which can thus override them. With 3 words and 2 exported, 6 slots are allocated and the
// count becomes 5. The inserted strings are new copies for the caller to free, while the old ones
// are shared.
void GSwitch_AddExportedArgs(int32_t *argc, char ***argv, bool free_old)
{
    ASSERT(argc != nullptr, "argc != ((void *)0)", __FILE__, __LINE__, 0);
    ASSERT(argv != nullptr, "argv != ((void *)0)", __FILE__, __LINE__, 0);
    if (!argc || !argv)
        return;
    ASSERT(*argv != nullptr, "*argv != ((void *)0)", __FILE__, __LINE__, 0);
    ASSERT(*argc >= 1, "*argc >= 1", __FILE__, __LINE__, 0);
    if (!*argv || *argc < 1)
        return;
    ASSERT((*argv)[0] != nullptr, "*argv[0] != ((void *)0)", __FILE__, __LINE__, 0);

    int32_t n = 0;
    for (const GSwitchArg *a = exported_head; a; a = a->next)
        n++;
    char **old = *argv;
    char **grown = static_cast<char **>(gen_calloc_hook(
        static_cast<uint64_t>(*argc) + static_cast<uint64_t>(n) + 1, sizeof(char *)));
    int32_t k = 0;
    grown[k++] = old[0];
    for (const GSwitchArg *a = exported_head; a; a = a->next)
        grown[k++] = gen_strdup(a->text);
    for (int32_t i = 1; i < *argc; i++)
        grown[k++] = old[i];
    grown[k] = nullptr;
    // Releases only the old array; its strings live on in the new one.
    if (free_old)
        gen_free_hook(old);
    *argv = grown;
    *argc += n;
}

void GSwitch_RegisterSharedLibrary(const char *path, void *handle)
{
    if (!handle) {
        gen_error("GSwitch_RegisterSharedLibrary:No shared object handle passed in.\n");
        return;
    }
    GSwitch_SORegistrationFn callback = reinterpret_cast<GSwitch_SORegistrationFn>(
        plat_dl_sym(handle, "GSwitch_SORegistrationCallback"));
    if (!callback)
        return;
    int32_t argc = 1;
    // Allocated rather than a local array, because GSwitch_AddExportedArgs frees it when it puts
    // the longer one in place.
    char **argv = static_cast<char **>(gen_calloc_hook(2, sizeof(char *)));
    argv[0] = const_cast<char *>(gen_module_file_name());
    GSwitch_AddExportedArgs(&argc, &argv, true);
    callback(path, argc, argv);
    // The callback copies what it keeps; the copies of the settings are ours.
    for (int32_t i = 1; i < argc; i++)
        gen_free_hook(argv[i]);
    gen_free_hook(argv);
}

// Entry point that a loading module finds by name. Only the first call has an effect, so a library
// opened repeatedly keeps its settings. The path takes the place of word 0, and with no usable
// arguments it is the only word.
extern "C" void GSwitch_SORegistrationCallback(const char *path, int32_t argc,
                                               char **argv)
{
    if (so_registration_done)
        return;
    so_registration_done = true;
    if (argc < 1 || !argv)
        argc = 1;
    char **words = static_cast<char **>(
        gen_calloc_hook(static_cast<uint64_t>(argc) + 1, sizeof(char *)));
    words[0] = gen_strdup(path);
    for (int32_t i = 1; i < argc; i++)
        words[i] = gen_strdup(argv[i]);
    // Initialisation removes the words it takes; keep every copy to free.
    char **copies = static_cast<char **>(
        gen_calloc_hook(static_cast<uint64_t>(argc) + 1, sizeof(char *)));
    memcpy(copies, words, static_cast<size_t>(argc) * sizeof(char *));
    // GSwitch_Initialize lowers this count, while argc keeps the full number: if 2 of 3 words are
    // taken, all 3 copies are still freed.
    int32_t count = argc;
    GSwitch_Initialize(&count, words);
    for (int32_t i = 0; i < argc; i++)
        gen_free_hook(copies[i]);
    gen_free_hook(copies);
    gen_free_hook(words);
}

// Looks the name up once and then returns the same static buffer, which the caller must not free.
// The fallback text is cached as well, so a failed lookup is not repeated.
const char *gen_module_file_name(void)
{
    if (module_file_name[0])
        return module_file_name;
    int found = plat_module_file_name(reinterpret_cast<const void *>(&gen_module_file_name),
                                      module_file_name, sizeof module_file_name);
    if (found == -2)
        gen_error("Unable to determine module filename.\n");
    // Never an empty name: the switch file would then be looked for as
    // ".gsw" in the current directory.
    if (found != 0 || module_file_name[0] == '\0')
        strcpy(module_file_name, "UNABLE_TO_LOAD_MODULE_FILENAME");
    return module_file_name;
}
