// Directories, tests on paths, and removing, renaming, copying and moving
// files, with permission bits and file times.
//
// Paths take '/' and '\\' as separators. Results are return codes with
// errno as the host left it; the only message is the one of
// gen_compare_files. Nothing here ends the process.
//
// Symbolic links: gen_islink answers through lstat. Tree removal removes a
// link it finds inside the tree, never what the link names, and
// gen_force_unlink never changes the mode of a link's target.
// Single-threaded; several listings may be open at once.
#ifndef OSTRIX_BASE_GENDIR_H
#define OSTRIX_BASE_GENDIR_H

#include <cstdint>

// One directory listing, owned by the caller (usually on the stack). Entries
// come in byte order of their names. gen_dir_open clears the record, so
// options are set after opening.
struct gen_dir_iter {
    char *path;             // owned copy of the directory
    const char *name;       // current entry (owned by the listing)
    char *full_path;        // directory joined with name; owned
    uint8_t is_dir;         // the current entry is a directory (or a link to one)
    void *find_data;        // the entries read at the first step
    uint8_t skip_files;
    uint8_t skip_dirs;
    uint8_t skip_dots;      // "." and ".."; on after gen_dir_open
    uint8_t skip_vcs;       // directories "CVS" and ".svn"
    char *suffix;           // filter for files; NULL for none
    int64_t handle;         // -1 while no listing is open
};

// ---- Listing --------------------------------------------------------------

// 1 when path is a directory, else 0 (the record is left cleared).
int32_t gen_dir_open(gen_dir_iter *it, const char *path);
void gen_dir_set_suffix(gen_dir_iter *it, uint8_t skip_files,
                        const char *suffix);
void gen_dir_set_options(gen_dir_iter *it, uint8_t skip_dirs,
                         uint8_t skip_dots, uint8_t skip_vcs);
// Name of the next entry that passes the filters; NULL at the end.
const char *gen_dir_next(gen_dir_iter *it);
void gen_dir_close(gen_dir_iter *it);
// Number of entries besides "." and ".."; with out, a NULL-terminated array
// of new copies of their full paths (caller frees each and the array).
int32_t gen_dir_list(const char *dir, char ***out);
bool gen_dir_is_empty(const char *dir);
// Full path of the first file named name (a bare name) in dir, or with
// recursive below it, depth first, that passes gen_access(mode). New string
// or NULL.
char *gen_find_file_in_tree(const char *dir, const char *name, int32_t mode,
                            bool recursive);

// ---- Path tests -----------------------------------------------------------

// 1 directory (a link to one counts), 0 not one or missing, -1 NULL or "".
int32_t gen_isdir(const char *path);
int32_t gen_isdir_in(const char *base, const char *path);
// gen_access(path, 0) succeeds; errno is kept.
bool gen_exists(const char *path);
// 1 the program file exists, 0 it is a directory, -1 NULL, "" or missing.
int32_t gen_exe_exists(const char *path);
// "CVS", "mvc.log" or ".svn".
bool gen_is_vcs_name(const char *name);
// 1 when path itself is a symbolic link.
int32_t gen_islink(const char *path);
// For a link: the full path of what it names, cut to size - 1 characters,
// and 1. -1 otherwise.
int32_t gen_readlink(const char *path, char *buffer, int32_t size);
// -1 a cannot be examined, 1 b cannot; else 1 when a's modification time is
// later than b's, 0 otherwise.
int32_t gen_file_newer(const char *a, const char *b);
int32_t gen_file_newer_than_time(const char *path, int64_t time);
// 0 same bytes, 1 different, -1 unreadable ("Could not open file: %s").
int32_t gen_compare_files(const char *a, const char *b);

// ---- Creating, removing, renaming, copying --------------------------------

// 0 made or already a directory, 1 exists and is not one, -1 otherwise.
int32_t gen_mkdir(const char *path, int32_t mode);
// gen_mkdir after making the missing parents; -1 with errno as the first
// parent that could not be made left it.
int32_t gen_mkdir_p(const char *path, int32_t mode);
bool gen_ensure_dir(const char *path, int32_t mode);
// 0 removed; -1 for a directory, NULL, "" or a failed removal. A file that
// resists is made writable for one more try (a link never is).
int32_t gen_force_unlink(const char *path);
// Removes the tree and the directory; the result of removing the directory.
// A link given as dir is removed itself. Failures inside are ignored.
int32_t gen_rmtree(const char *dir);
// Removes everything inside dir; 0.
int32_t gen_rmtree_contents(const char *dir);
// Remove the files directly inside dir (all / by suffix / all but up to
// three full paths); 0.
int32_t gen_remove_files(const char *dir);
int32_t gen_remove_files_with_suffix(const char *dir, const char *suffix);
int32_t gen_remove_files_except(const char *dir, const char *keep1,
                                const char *keep2, const char *keep3);
// -1 when to is a directory or from is not a plain file; else the rename
// result, retried once after removing an existing target.
int32_t gen_rename(const char *from, const char *to);
// gen_rename, or copy and remove the source.
int32_t gen_move_file(const char *from, const char *to);
// Moves the files directly inside src (all for "*", else by suffix) into
// dst under their base names; 0.
int32_t gen_move_files(const char *src, const char *dst, const char *suffix);
// 0 copied, -1 failed (a partial target is removed). gen_copy_file and
// gen_copy_file_force give the target the source's mode bits;
// gen_copy_contents copies bytes only.
int32_t gen_copy_file(const char *from, const char *to);
int32_t gen_copy_contents(const char *from, const char *to);
int32_t gen_copy_file_keep_mode(const char *from, const char *to);
int32_t gen_copy_file_force(const char *from, const char *to);
// Creates the file, or sets its times to now. 0 or -1.
int32_t gen_touch(const char *path);
// Sets access and modification times (seconds), or both to now.
int32_t gen_set_times(const char *path, int64_t access_time,
                      int64_t modification_time, bool now);
// Gives to the times of from; -1 when from cannot be examined. errno kept.
int32_t gen_copy_times(const char *from, const char *to);

// ---- Permission bits --------------------------------------------------------
// Each takes a base mode (0: the file's current mode, or 0664 when it cannot
// be examined), changes the file's mode to it with or without some bits and
// returns the mode the file had (0 when it cannot be examined).

uint32_t gen_make_unreadable(const char *path, uint32_t base);     // -0444
uint32_t gen_make_readonly(const char *path, uint32_t base);       // -0222
uint32_t gen_make_readable(const char *path, uint32_t base);       // +0440
uint32_t gen_make_writable(const char *path, uint32_t base);       // +0220
uint32_t gen_make_read_write(const char *path, uint32_t base);     // +0660
uint32_t gen_make_owner_writable(const char *path, uint32_t base); // -022 +0200
// Current mode plus 0110.
uint32_t gen_make_executable(const char *path);
// Current permission bits (0 when unknown); fills *base when it is 0.
uint32_t gen_file_mode(const char *path, uint32_t *base);
// Gives to the mode of from and returns it; 0 when from is unknown.
uint32_t gen_copy_mode(const char *to, const char *from);

#endif  // OSTRIX_BASE_GENDIR_H
