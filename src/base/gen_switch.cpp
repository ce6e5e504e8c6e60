/*
 * Keeps named on/off switches in a chained hash table that maps each case-folded name to one
 * canonical record, and answers reads and changes through that record. Records arrive from the
 * linker table and from a list built by static constructors; GSwitch_RegisterAll feeds both to
 * GSwitch_Register, which picks the canonical record and lays the environment and the switch file
 * over the compiled-in value. Until initialisation is marked complete, a read or a change
 * registers its record on demand; afterwards registration is fatal. Precedence between sources
 * comes only from the order of the GSwitch_Set calls, since no code compares sources.
 */
#include "base/gen_switch.h"

#include <cstdio>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexcerpt.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/gen_switchfile.h"
#include "base/zepho.h"
#include "platform/platmodule.h"

// The linker bounds of this module's record table. Hidden, so that a shared
// library walks its own records and never the program's; weak, so that a
// module without any switch still links.
extern "C" {
// The linker supplies these two symbols because the section name is a valid C identifier, so
// renaming the section in GSWITCH_DECLARE means renaming them here too.
extern GSwitch __start_gswitch[] __attribute__((weak, visibility("hidden")));
extern GSwitch __stop_gswitch[] __attribute__((weak, visibility("hidden")));
}

GSWITCH_DECLARE(SampleGSwitch, 0);
// Known to the base library though nothing reads it.
GSWITCH_DECLARE(QVXSDIncludesDockerContainerID, 1);
// Belongs to the host's console-abort handling, which this host's signal
// handling replaces; declared so that its name is known.
GSWITCH_DECLARE(FixEscAbortPython, 1);

namespace {

// A prime, so that the bucket depends on every bit of the hash.
constexpr uint64_t kBuckets = 8419;

// A link of one bucket's chain. The full hash is kept so that a search compares strings only when
// the hashes agree. Entries are never removed.
struct RegistryEntry {
    uint64_t key;
    GSwitch *gsw;
    RegistryEntry *next;
};

// Zero-filled before any constructor runs, so static initialisers may already register and find
// switches.
RegistryEntry *registry[kBuckets];

bool initialization_complete = false;
bool registered_all = false;

// Records handed over by static constructors before the table was walked.
GSwitchKeep *keep_head = nullptr;
GSwitchKeep *keep_tail = nullptr;

// Before registration real_switch_ptr is still null, and the record then stands for itself.
GSwitch *canonical(GSwitch *gsw)
{
    return gsw->real_switch_ptr ? gsw->real_switch_ptr : gsw;
}

char fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Links the object itself into the list, so no allocation is needed during static construction,
// but the object must stay alive until the list is walked.
GSwitchKeep::GSwitchKeep(GSwitch *r) : record(r), next(nullptr)
{
    // The table has been walked already (a switch was read by an earlier
    // static initialiser): register this record now so that it is not lost.
    if (registered_all && !initialization_complete) {
        GSwitch_Register(r);
        return;
    }
    if (keep_tail)
        keep_tail->next = this;
    else
        keep_head = this;
    keep_tail = this;
}

bool GSwitch_InitializationComplete(void)
{
    return initialization_complete;
}

void GSwitch_SetInitializationComplete(void)
{
    initialization_complete = true;
}

// Case is folded first, so all spellings of a name share one hash. For "Ab" the steps are 97, then
// 97 * 37 + 98 = 3687, which is also its bucket.
uint64_t GSwitch_Hash(const char *name)
{
    uint64_t h = 0;
    for (const char *p = name; *p; p++) {
        // The cast to signed char makes bytes above 0x7f count as negative whether or not plain
        // char is signed: 0xE9 adds -23.
        int64_t c = static_cast<signed char>(fold(*p));
        h = h * 37 + static_cast<uint64_t>(c);
    }
    return h;
}

GSwitch *GSwitch_Find(const char *name)
{
    ASSERT(name != nullptr, "name != ((void *)0)", __FILE__, __LINE__, 0);
    if (!name)
        return nullptr;
    uint64_t h = GSwitch_Hash(name);
    for (RegistryEntry *e = registry[h % kBuckets]; e; e = e->next) {
        if (e->key == h && gen_strequal(e->gsw->name, name))
            return e->gsw;
    }
    return nullptr;
}

GSwitch *GSwitch_Lookup(const char *name)
{
    return GSwitch_Find(name);
}

// Appends at the end of the chain, so a bucket lists its switches in order of registration. The
// caller must have made sure that the name is absent, as GSwitch_Register does with GSwitch_Find;
// the walk only asserts it.
void GSwitch_Insert(GSwitch *gsw)
{
    ASSERT(gsw != nullptr, "gsw != ((void *)0)", __FILE__, __LINE__, 0);
    if (!gsw)
        return;
    uint64_t h = GSwitch_Hash(gsw->name);
    RegistryEntry *entry =
        static_cast<RegistryEntry *>(gen_calloc_hook(1, sizeof(RegistryEntry)));
    entry->key = h;
    entry->gsw = gsw;
    RegistryEntry **slot = &registry[h % kBuckets];
    if (!*slot) {
        *slot = entry;
        return;
    }
    RegistryEntry *last = *slot;
    for (;;) {
        ASSERT(h != last->key && !gen_strequal(gsw->name, last->gsw->name),
               "hash_val != entry->key && !gen_strequal(gsw->name, entry->gsw->name)",
               __FILE__, __LINE__, 0);
        if (!last->next)
            break;
        last = last->next;
    }
    last->next = entry;
}

const char *GSwitch_SourceName(const GSwitch *gsw)
{
    if (!gsw)
        return "Unknown";
    const GSwitch *r = gsw->real_switch_ptr ? gsw->real_switch_ptr : gsw;
    switch (r->source) {
    case GSW_SOURCE_COMPILED:
        return "Compiled In";
    case GSW_SOURCE_ENV:
        return "Environment Variable";
    case GSW_SOURCE_GSW_FILE:
        return "GSW File";
    case GSW_SOURCE_COMMAND_LINE:
        return "Command Line";
    case GSW_SOURCE_COMMAND_ARG:
        return "Command Line Arg";
    case GSW_SOURCE_RUNTIME:
        return "Runtime";
    default:
        return "Unknown";
    }
}

// Works on the canonical record whichever record of the name is passed. An equal value leaves the
// source alone too: a switch compiled in as 1 with "1" in the environment still reports "Compiled
// In".
void GSwitch_Set(GSwitch *gsw, uint8_t value, uint32_t source)
{
    ASSERT(gsw != nullptr, "gsw != ((void *)0)", __FILE__, __LINE__, 0);
    if (!gsw)
        return;
    GSwitch *r = canonical(gsw);
    // Any non-zero value becomes 1 before the comparison, so 5 and 1 count as equal.
    value = value ? 1 : 0;
    if (r->value == value)
        return;
    // Stored before the message is built, because GSwitch_SourceName reads it back from the
    // record.
    r->source = source;
    r->value = value;
    char *text = gen_asprintf("%s%s%s", r->name, value ? " on: " : " off: ",
                              GSwitch_SourceName(r));
    ZEPHO_LogString("GSWITCH", text);
    gen_free_hook(text);
}

void GSwitch_Register(GSwitch *gsw)
{
    if (gsw->registered)
        return;
    if (initialization_complete) {
        gen_fatal(1, "Switch %s being registered after initialization is complete.\n",
                  gsw->name);
        return;
    }
    // Marked before anything else, so a record met in both the linker table and the constructor
    // list is handled once.
    gsw->registered = 1;

    GSwitch *existing = GSwitch_Find(gsw->name);
    if (existing) {
        // One name, one declaration: a header gives many records, but all
        // of them at the same place.
        if (!gen_path_equal(gsw->file, existing->file)) {
            gen_fatal(1, "Error: GSwitch %s is defined in multiple files (%s, %s)\n",
                      gsw->name, gsw->file, existing->file);
            return;
        }
        if (gsw->line != existing->line) {
            gen_fatal(1,
                      "Error: GSwitch %s is defined on multiple lines of the same "
                      "file: %s#(%d,%d)\n",
                      gsw->name, existing->file, static_cast<int32_t>(gsw->line),
                      static_cast<int32_t>(existing->line));
            return;
        }
        // From here on this record is only an alias: its own value is not consulted, and reads and
        // changes go to the canonical one.
        gsw->real_switch_ptr = existing;
        return;
    }

    GSwitch_Insert(gsw);
    gsw->real_switch_ptr = gsw;
    if (gsw->source != GSW_SOURCE_COMPILED) {
        gen_fatal(1, "Error: GSwitch %s is not defined with the correct source.\n",
                  gsw->name);
        return;
    }
    // Flip and set back: logs the compiled-in value once, value unchanged.
    uint8_t compiled = gsw->value ? 1 : 0;
    // GSwitch_Set returns early on an equal value, so without the flip the compiled-in value would
    // not be logged.
    gsw->value = compiled ? 0 : 1;
    GSwitch_Set(gsw, compiled, GSW_SOURCE_COMPILED);

    char *variable = gen_asprintf("QVX_GSW_%s", gsw->name);
    const char *text = gen_getenv(variable, nullptr);
    gen_free_hook(variable);
    // Only the exact texts "0" and "1" count; "01", "true" or an empty variable leave the value as
    // it was.
    if (text && (strcmp(text, "0") == 0 || strcmp(text, "1") == 0))
        GSwitch_Set(gsw, static_cast<uint8_t>(text[0] - '0'), GSW_SOURCE_ENV);

    // The file is read on the first call only. Its lines must be pending before they can be
    // applied, and applying them after the environment lets the file win.
    GSwitch_ReadGswFile();
    GSwitch_ApplyPendingGsw(gsw);
}

void GSwitch_RegisterAll(void)
{
    if (registered_all)
        return;
    // Set before the walk, so a nested call returns at once, and a GSwitchKeep constructed later
    // registers its record directly instead of joining a list already walked.
    registered_all = true;
    // Without linker bounds both addresses are null, and the constructor list alone supplies the
    // records.
    if (__start_gswitch && __stop_gswitch) {
        for (GSwitch *p = __start_gswitch; p < __stop_gswitch; p++)
            GSwitch_Register(p);
    }
    for (GSwitchKeep *k = keep_head; k; k = k->next)
        GSwitch_Register(k->record);
}

uint8_t GSwitch_Get(GSwitch *gsw)
{
    // The short path for ordinary reads: a registered record always leads to its canonical one, so
    // no search by name is needed.
    if (initialization_complete && gsw->registered) {
        GSwitch *r = gsw->real_switch_ptr;
        r->used = 1;
        return r->value;
    }
    GSwitch_RegisterAll();
    if (!initialization_complete) {
        GSwitch_Register(gsw);
        ASSERT(gsw->real_switch_ptr != nullptr, "gsw->real_switch_ptr != ((void *)0)",
               __FILE__, __LINE__, 0);
        if (!gsw->real_switch_ptr)
            return 1;
        // Remembered on the canonical record, so that GSwitch_Modify can warn even when the early
        // read went through another file's record.
        gsw->real_switch_ptr->used_before_init = 1;
    } else if (!gsw->registered) {
        gen_error("Unregistered switch %s is being used after switch initialization "
                  "is complete.\n",
                  gsw->name);
        return 1;
    }
    ASSERT(gsw->real_switch_ptr != nullptr, "gsw->real_switch_ptr != ((void *)0)",
           __FILE__, __LINE__, 0);
    if (!gsw->real_switch_ptr)
        return 1;
    gsw->real_switch_ptr->used = 1;
    return gsw->real_switch_ptr->value;
}

void GSwitch_Modify(GSwitch *gsw, uint8_t value)
{
    GSwitch_RegisterAll();
    if (!initialization_complete) {
        GSwitch_Register(gsw);
    } else if (!gsw->registered) {
        gen_error("Unregistered switch %s is being modified after switch "
                  "initialization is complete.\n",
                  gsw->name);
        return;
    }
    GSwitch *r = canonical(gsw);
    // Both warnings are advice only, and the change goes ahead. They matter because code that has
    // already acted on the old value does not act again.
    if (r->used_before_init)
        gen_warning("Attempting to modify switch %s that was used before being "
                    "initialized.\n",
                    r->name);
    if (r->used)
        gen_warning("Changing switch %s which has been used in the past.\n", r->name);
    GSwitch_Set(gsw, value, GSW_SOURCE_RUNTIME);
}

bool GSwitch_SetByName(const char *name, uint8_t value, bool pass_unmatched)
{
    if (!initialization_complete) {
        gen_error("Attempted to modify switch by name before initialization is done.\n");
        return false;
    }
    if (!name || !*name)
        return false;
    value = value ? 1 : 0;
    GSwitch *r = GSwitch_Find(name);
    if (r) {
        if (r->value != value) {
            if (r->used)
                gen_warning("Changing switch %s which has been used in the past.\n",
                            r->name);
            GSwitch_Set(r, value, GSW_SOURCE_RUNTIME);
        }
        // Exported even when the value here is unchanged, because a child process or library may
        // have a different default.
        GSwitch_ExportArg(name, value);
        return true;
    }
    if (pass_unmatched) {
        GSwitch_ExportArg(name, value);
        return true;
    }
    gen_warning("Unknown switch name %s, ignoring.\n", gen_excerpt(name).c_str());
    return false;
}

void GSwitch_ListAll(int32_t *num_switches, GSwitch ***gsw_array)
{
    ASSERT(num_switches != nullptr, "num_switches != ((void *)0)", __FILE__, __LINE__, 0);
    ASSERT(gsw_array != nullptr, "gsw_array != ((void *)0)", __FILE__, __LINE__, 0);
    if (!num_switches || !gsw_array)
        return;
    int32_t count = 0;
    for (uint64_t b = 0; b < kBuckets; b++) {
        for (RegistryEntry *e = registry[b]; e; e = e->next)
            count++;
    }
    *num_switches = count;
    // The extra slot keeps the request above zero when no switch is registered.
    GSwitch **array = static_cast<GSwitch **>(
        gen_calloc_hook(static_cast<uint64_t>(count) + 1, sizeof(GSwitch *)));
    int32_t found = 0;
    for (uint64_t b = 0; b < kBuckets; b++) {
        for (RegistryEntry *e = registry[b]; e; e = e->next) {
            ASSERT(found < *num_switches, "found < *num_switches", __FILE__, __LINE__, 0);
            ASSERT(e->gsw != nullptr, "entry->gsw != ((void *)0)", __FILE__, __LINE__, 0);
            ASSERT(e->gsw->real_switch_ptr != nullptr,
                   "entry->gsw->real_switch_ptr != ((void *)0)", __FILE__, __LINE__, 0);
            if (found < count)
                array[found++] = e->gsw;
        }
    }
    ASSERT(found == *num_switches, "found == *num_switches", __FILE__, __LINE__, 0);
    *gsw_array = array;
}

// Passes its own address so that the platform layer can tell which loaded module to search.
uintptr_t gen_find_image_section(const char *name, int32_t want_end)
{
    return plat_image_section(reinterpret_cast<const void *>(&gen_find_image_section),
                              name, want_end != 0);
}

// Compares spelling only and normalises nothing: "Src\A.h" equals "src/a.h", but "./a.h" differs
// from "a.h". A header that reaches the compiler under two such spellings therefore makes
// GSwitch_Register report two defining files.
bool gen_path_equal(const char *a, const char *b)
{
    if (!a)
        a = "";
    if (!b)
        b = "";
    for (;; a++, b++) {
        char x = *a;
        char y = *b;
        // Equal only if both end together; a mere prefix is not a match.
        if (x == '\0' || y == '\0')
            return x == y;
        if (fold(x) == fold(y))
            continue;
        if ((x == '/' || x == '\\') && (y == '/' || y == '\\'))
            continue;
        return false;
    }
}
