// Start-up and clean-up of the base library, response files ("@@" + file
// name) in argument vectors, and the registry of objects deleted at exit.
//
// Start-up runs once, early in the entry point, before anything else of the
// system: it fixes the program's path and name (the prefix of every
// message), applies the run-time switch words of the command line, starts
// the event log, sets the view-path mode and prepares the crash-dump
// directory; it arranges for gen_destruct to run at exit. It may run again
// (gen_init after gen_init_path): the name and path are replaced, the
// switches and the event log are not started twice.
//
// Single-threaded: start-up runs before any other code, clean-up during exit.
#ifndef OSTRIX_BASE_GENLIBINIT_H
#define OSTRIX_BASE_GENLIBINIT_H

#include <cstdint>

// Start-up for a program that hands over only its path (the simulator).
// unused is ignored; vp_mode is the view-path mode (0 off, 1 slow, 2 fast).
void gen_init_path(const char *path, int32_t unused, int32_t vp_mode);
// Start-up over the program's own vector: the switch words up to "--" are
// removed from argv and *argc lowered; the command line is then recorded in
// the event log (switch ZephoLogArgsOnStartup).
void gen_init(int32_t *argc, char **argv, int32_t unused, int32_t vp_mode);
// The start-up steps shared by both.
void gen_init_common(int32_t *argc, char **argv, int32_t unused, int32_t vp_mode);
// Starts the event log for the calling thread.
void gen_init_event_log(void);
// Normal memory priority for a process of the normal priority class.
void gen_set_normal_memory_priority(void);
// Clean-up at exit, once; later calls only record that they came.
void gen_destruct(void);

// Replaces every "@@<file>" word from index 1 on by the lines of the file.
// *result_count receives the new count. The result is argv itself when
// nothing was replaced, else a new array (released by the caller through
// gen_free_hook, as are the words read from files).
char **gen_expand_atat_args(char **argv, int32_t count, int32_t *result_count);
// Replaces argv[*position] by the lines of file name: a new null-terminated
// vector (*count entries), or null when the file cannot be read. *position
// moves to the last word inserted. Words equal to "-remove_atatfile" are
// dropped and make the file be deleted after reading.
char **gen_read_atat_file(const char *name, char **argv, int32_t *position,
                          int32_t *count);
// When the words of the null-terminated args (plus one character each)
// reach limit characters, writes them to a new temporary file, created
// exclusively and readable by the user only, behind "-remove_atatfile", and
// replaces args[0] by "@@<file>" and args[1] by null. Fatal when no file can
// be made.
void gen_write_atat_file(char **args, int32_t limit);

// Base of objects that the library deletes at exit (zap_them).
class DeleteAble {
public:
    DeleteAble() = default;
    DeleteAble(const DeleteAble &) = default;
    DeleteAble &operator=(const DeleteAble &) = default;
    virtual ~DeleteAble();
};

// Registers object for deletion at exit; lower priorities go first, equal
// ones in registration order.
void add_deleteable(DeleteAble *object, float priority);
// Deletes every registered object and forgets the registry.
void zap_them(void);

#endif  // OSTRIX_BASE_GENLIBINIT_H
