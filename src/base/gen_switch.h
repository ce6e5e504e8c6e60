// Run-time switches: named on/off choices between an old and a new
// behaviour, compiled into the program and changeable without rebuilding.
//
// Declare a switch once per source file (or in a header, which gives one
// record per file that includes it) and read it where it is used, never
// caching the value, so that a change is seen by every later read:
//
//     GSWITCH_DECLARE(FixHostBt, 1);
//     ...
//     if (GSWITCH(FixHostBt)) ...
//
// The value is settled in this order, each stage overriding the earlier:
// the compiled-in value; the environment variable "QVX_GSW_" + name ("0" or
// "1"); the switch file beside the program (base/gen_switchfile.h); the
// command-line words "-QVXX"/"-QVXZ" + name; changes at run time. Names are
// case-insensitive everywhere except in the environment variable's name.
// Every change is recorded in the event log under "GSWITCH".
//
// Records live in the linker section "gswitch" of their module, 64 bytes
// each, and are also handed over by a static constructor, so that neither
// section garbage collection nor a static link can lose one. The first
// record registered for a name is canonical and holds the live state.
//
// Single-threaded: nothing is locked. Each module (program or shared
// library) has its own records, registry and initialisation.
#ifndef OSTRIX_BASE_GEN_SWITCH_H
#define OSTRIX_BASE_GEN_SWITCH_H

#include <cstdint>

// One switch record. The layout is fixed: records are walked as a table of
// 64-byte entries.
struct GSwitch {
    const char *name;
    uint8_t value;               // 0 off, 1 on
    uint8_t reserved0[7];
    GSwitch *real_switch_ptr;    // the canonical record of the name
    uint8_t used;                // read at least once
    uint8_t registered;
    uint8_t used_before_init;    // read before initialisation completed
    uint8_t reserved1;
    uint32_t source;             // a GSW_SOURCE_ value
    const char *file;            // the declaring source file
    uint32_t line;               // the declaring line
    uint8_t reserved2[20];
};
static_assert(sizeof(GSwitch) == 64, "switch records are walked in 64-byte steps");

// Where the current value came from.
enum : uint32_t {
    GSW_SOURCE_COMPILED = 0,     // "Compiled In"
    GSW_SOURCE_ENV = 1,          // "Environment Variable"
    GSW_SOURCE_GSW_FILE = 2,     // "GSW File"
    GSW_SOURCE_COMMAND_LINE = 3, // "Command Line"
    GSW_SOURCE_COMMAND_ARG = 4,  // "Command Line Arg"
    GSW_SOURCE_RUNTIME = 5,      // "Runtime"
};

// Hands a record to its module's table from a static constructor. The
// object is linked into a list after its construction, so it must not be
// const: a compiler may assume a const object never changes.
struct GSwitchKeep {
    explicit GSwitchKeep(GSwitch *record);
    GSwitch *record;
    GSwitchKeep *next;
};

#if defined(__has_attribute)
#if __has_attribute(retain)
#define GSWITCH_RETAIN_ __attribute__((retain))
#endif
#endif
#ifndef GSWITCH_RETAIN_
#define GSWITCH_RETAIN_
#endif

#define GSWITCH_DECLARE(name, compiled_value)                                  \
    __attribute__((used, section("gswitch"))) GSWITCH_RETAIN_ static GSwitch \
        gsw_##name = {#name, (compiled_value) ? 1 : 0, {}, nullptr, 0, 0, 0, 0, \
                      0, __FILE__, __LINE__, {}};                              \
    static GSwitchKeep gsw_keep_##name(&gsw_##name)

#define GSWITCH(name) GSwitch_Get(&gsw_##name)

// ---- Reading and changing -------------------------------------------------

// The switch's current value, 0 or 1. Any time, also before start-up; after
// initialisation a record that was never registered reports an error and
// reads 1.
uint8_t GSwitch_Get(GSwitch *gsw);
// Run-time change of the switch that gsw declares (source "Runtime").
void GSwitch_Modify(GSwitch *gsw, uint8_t value);
// Run-time change by name after initialisation (source "Runtime"); the
// setting is also passed on to child processes and shared libraries. A name
// that matches no switch is passed on with pass_unmatched, else warned
// about. True when the name was taken.
bool GSwitch_SetByName(const char *name, uint8_t value, bool pass_unmatched);
// The canonical record of name (case-insensitive), or null.
GSwitch *GSwitch_Find(const char *name);
GSwitch *GSwitch_Lookup(const char *name);
// "Compiled In", "Environment Variable", "GSW File", "Command Line",
// "Command Line Arg", "Runtime" or "Unknown" for the canonical record's source.
const char *GSwitch_SourceName(const GSwitch *gsw);
// *num_switches (set to 0 by the caller) receives the number of registered
// names, *gsw_array a new array (released by the caller through
// gen_free_hook) of their canonical records in registry order.
void GSwitch_ListAll(int32_t *num_switches, GSwitch ***gsw_array);

// ---- Registration (start-up) ----------------------------------------------

// Registers every record of the module, once.
void GSwitch_RegisterAll(void);
// Registers one record: the first of a name becomes canonical and takes its
// settings from the environment and the switch file. Fatal after
// initialisation, and for two records of one name declared at different
// places.
void GSwitch_Register(GSwitch *gsw);
// Sets the canonical record's value; a change stores the source and is
// logged, an equal value changes nothing.
void GSwitch_Set(GSwitch *gsw, uint8_t value, uint32_t source);
void GSwitch_Insert(GSwitch *gsw);
// h = h * 37 + tolower(c) over the name's characters (signed), wrapping.
uint64_t GSwitch_Hash(const char *name);

// True once GSwitch_Initialize (base/gen_switchfile.h) has run.
bool GSwitch_InitializationComplete(void);
void GSwitch_SetInitializationComplete(void);

// ---- Image and path services ----------------------------------------------

// Start (want_end 0) or end address of the named section of the module that
// holds this code; 0 when there is none or the name is longer than 8
// characters.
uintptr_t gen_find_image_section(const char *name, int32_t want_end);
// Paths equal character by character, letters regardless of case and '/'
// against '\\'; NULL reads as "".
bool gen_path_equal(const char *a, const char *b);

#endif  // OSTRIX_BASE_GEN_SWITCH_H
