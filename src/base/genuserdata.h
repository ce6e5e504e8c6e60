// Per-user data directories and deletable data.
//
// Processes of one user on one machine share two directories in the
// temporary directory: the per-user data directory "QVXSD_<user>/" and the
// session data directory "QVXSessionData_<host>_<user>/". Both are private
// (0700, owned by the user, never a link): one that another user made or
// planted is refused. In the data directory a process makes numbered scratch
// directories "<pid>_<name>_<n>" (each holding an empty "dont_delete") and
// may leave deletable-data files "DATA_PID_<pid>_<name>_", a list of
// records {u32 length, bytes}. The clean-up, run when a process ends,
// removes the entries of processes that are gone; a scratch directory
// holding "ALTERNATE_PID_<pid>" stays while that process lives. Every change
// inside a shared directory happens under the directory's lock file.
#ifndef OSTRIX_BASE_GENUSERDATA_H
#define OSTRIX_BASE_GENUSERDATA_H

#include <cstdint>

// "QVXSD_".
const char *gen_user_data_prefix(void);
// The directories, ending in '/' (cached), or NULL without a temporary
// directory.
const char *gen_user_data_dir(void);
const char *gen_session_data_dir(void);

// A new scratch directory of process pid (-1: this process) in the data
// directory, made with mode; its path (caller frees) or NULL.
char *gen_make_user_temp_dir_for_pid(const char *name, int32_t mode, int32_t pid);
char *gen_make_user_temp_dir(const char *name, int32_t mode);
// Clean-up of both data directories; true when everything that had to go
// went.
bool gen_clean_user_data_dirs(void);
bool gen_clean_data_dir(const char *dir);
bool gen_in_user_data_dir(const char *path);
// Marks a scratch directory as belonging to pid as well.
bool gen_add_alternate_pid(const char *dir, int32_t pid);

// Appends a record to the data file of pid (-1: this process) for name:
// 0, or -1 on any failure.
int32_t gen_set_deletable_data_pid(const char *name, uint32_t n, const void *data,
                                   int32_t pid);
int32_t gen_set_deletable_data(const char *name, uint32_t n, const void *data);
// Removes the first record equal to (n, data) from this process's file for
// name (the file goes with its last record): 0, or -1 when none was found.
int32_t gen_remove_deletable_data(const char *name, uint32_t n, const void *data);
// Removes this process's file for name: the removal's result, -1 when the
// directory is missing or cannot be locked.
int32_t gen_drop_deletable_data(const char *name);
// The records of a data file as new buffers (array and buffers: caller
// frees), NULL with *count 0 when it cannot be opened; with remove the file
// goes afterwards.
void **gen_read_deletable_data(const char *path, int32_t *count, bool remove);
// The records of every gone process's file for name in the data directory;
// their files are removed.
void **gen_collect_deletable_data(const char *name, int32_t *count);
typedef void (*gen_deletable_fn)(const void *data);
// Hands each record of the gone processes' files for name to fn, in file
// order, removing the files: the number of records, in both directories.
int32_t gen_process_deletable_data(const char *name, gen_deletable_fn fn);
int32_t gen_process_deletable_data_in(const char *dir, const char *name,
                                      gen_deletable_fn fn);

#endif  // OSTRIX_BASE_GENUSERDATA_H
