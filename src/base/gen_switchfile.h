// Switch settings from the switch file, the command line and a host
// program, and their passing on to child processes and shared libraries.
//
// The switch file is the module's own file name with the suffix ".gsw"
// (ostrix reads ostrix.gsw beside it). Each line holds a switch name, blanks
// and 0 or 1; blank lines and lines starting with '#' are skipped; anything
// else draws a warning and is dropped. The file is read at the first
// registration, so its settings hold before the command line is seen.
//
// Command-line words "-QVXX<name>" (on) and "-QVXZ<name>" (off), and the
// "-QVXArgX<name>"/"-QVXArgZ<name>" forms meant also for children and
// libraries, are consumed by GSwitch_Initialize up to a "--" word. Every
// setting taken is exported: the environment variable "QVX_GSW_<name>" is
// set for child processes and the word is kept for shared libraries loaded
// later.
//
// Single-threaded, per module.
#ifndef OSTRIX_BASE_GEN_SWITCHFILE_H
#define OSTRIX_BASE_GEN_SWITCHFILE_H

#include <cstdint>

struct GSwitch;

// One exported setting: "-QVXArgX<name>" or "-QVXArgZ<name>".
struct GSwitchArg {
    char *text;
    GSwitchArg *next;
};

// Reads the switch file into the pending list, once per module.
void GSwitch_ReadGswFile(void);
// Applies, in file order, and drops the pending lines for gsw's name.
void GSwitch_ApplyPendingGsw(GSwitch *gsw);
// Applies the switch words of the vector (removing them and lowering
// *argc) and completes initialisation; once per module.
void GSwitch_Initialize(int32_t *argc, char **argv);
// One word of a command line: a switch word is applied as GSwitch_Initialize
// applies it (set, exported, or warned about) and gives true; any other
// word gives false and changes nothing. A program whose own option parser
// finds where its options end hands it the words before that point.
bool GSwitch_TakeCommandWord(const char *word);
// Passes one setting on to child processes and shared libraries.
void GSwitch_ExportArg(const char *name, uint8_t value);
// The exported settings, oldest first.
const GSwitchArg *GSwitch_ExportedArgs(void);
// Replaces *argv by a new vector: its first word, copies of the exported
// settings, then its other words; *argc grows by their number. The old
// array (not its words) is released when free_old is set.
void GSwitch_AddExportedArgs(int32_t *argc, char ***argv, bool free_old);

// Called right after a shared library is loaded: hands it the exported
// settings through its "GSwitch_SORegistrationCallback" when it has one.
void GSwitch_RegisterSharedLibrary(const char *path, void *handle);

// What a shared library built with this library offers its host; the host
// calls it through GSwitch_RegisterSharedLibrary. Initialises the library's
// own switches, once, from the words behind argv[0].
extern "C" void GSwitch_SORegistrationCallback(const char *path, int32_t argc,
                                               char **argv);
typedef void (*GSwitch_SORegistrationFn)(const char *path, int32_t argc,
                                         char **argv);

// Full file name of the module (program or shared library) holding this
// code; "UNABLE_TO_LOAD_MODULE_FILENAME" when it cannot be found.
const char *gen_module_file_name(void);

#endif  // OSTRIX_BASE_GEN_SWITCHFILE_H
