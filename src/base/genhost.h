// Where the program is, where the current directory is, who and where the
// user is, and what the host is called.
//
// Most answers are computed once and cached for the life of the process;
// cached texts stay owned by the library, texts described as new belong to
// the caller (release through gen_free_hook). Paths take '/' and '\\' as
// separators and are written with '/'. Single-threaded: the caches are not
// guarded.
#ifndef OSTRIX_BASE_GENHOST_H
#define OSTRIX_BASE_GENHOST_H

#include <cstdint>

// The full path of the running program, as the library's start-up stored
// it; NULL before.
const char *gen_getprogpath(void);
void gen_setprogpath(const char *path);

// The program's directory (cached); NULL, with one warning per process, when
// it cannot be found.
const char *gen_getprogdir(void);
// Caches the full path name of path as the program directory.
const char *gen_setprogdir(const char *path);
// A new path of the program name: a path with a directory part is taken as
// it is; a bare name is looked for beside the running program (with beside)
// and then along PATH (':'-separated). With absolute, the directory part is
// made absolute. NULL when no program file is there.
char *gen_find_program(const char *name, bool beside, bool absolute);
// The directory of what gen_find_program finds; new or NULL.
char *gen_find_program_dir(const char *name, bool beside, bool absolute);
// New absolute, normalised path: "~" and "~/..." from HOME, relative paths
// from the current directory; URLs unchanged; NULL for NULL.
char *gen_full_path(const char *path);
char *gen_full_path_in(const char *base, const char *path);
// The host's full path name of path (links not followed); a copy of path
// when there is none.
char *gen_platform_full_path(const char *path);
// The current directory (cached); ends the process when there is none.
const char *gen_getcwd(void);
void gen_forget_cwd(void);
// HOME, or NULL.
const char *gen_gethomedir(void);
// New copy of the user's login name, or NULL.
char *gen_getusername(void);
// The per-user application-data directory: APPDATA, XDG_CONFIG_HOME or
// ~/.config (made when missing), USERPROFILE, or a "Users" directory beside
// the program's; NULL when none.
const char *gen_getuserappdatadir(void);
const char *gen_gethostname(void);
// The host name, replaced by its canonical name from the resolver when it
// holds no '.'. With use_cache, an earlier answer.
const char *gen_gethostname_full(bool use_cache);
// The first line of dir/name resolved against dir; new or NULL.
char *gen_read_redirect_file(const char *dir, const char *name);
// The directory (or the target of its ".redirect_host32") holds
// "../src/target" and "../src/configuration" and neither "target" nor
// "defaults".
bool gen_dir_is_build_tree(const char *dir);
bool gen_running_from_build_tree(void);
bool gen_progdir_is_build_tree(void);
// "/", a drive ("c:" or "c:/") or a share ("//server/share", "//server/share/").
bool gen_is_root_path(const char *text, int32_t length);
// path is dir or lies below it.
bool gen_path_is_within(const char *path, const char *dir);
// h = rotl(h, 7) ^ byte over the text.
uint32_t gen_path_hash(const char *text);
// A new name of at most n - 1 characters: the hash as 8 hex digits, then the
// last n - 9 characters of path with '/', '\\' and ':' made '@'; NULL for
// n <= 9.
char *gen_path_to_flat_name(const char *path, int32_t n, bool hash_tail);
// Renames (replacing an existing target) in one step; 0, else gen_rename's
// result.
int32_t gen_rename_transacted(const char *from, const char *to);
// "<system> <release>" of the host for index 0 or 1; NULL otherwise.
const char *gen_windows_version_name(int32_t index);
// Tests of the original platform's versions. This host is newer than all of
// them: the "or later" tests hold, the 98/ME test does not.
bool gen_is_windows_98_me(void);
bool gen_is_windows_xp_or_later(void);
bool gen_is_windows_vista_or_later(void);
bool gen_is_windows_8_or_later(void);
// The file system under path is MVFS.
bool gen_is_mvfs_path(const char *path);

#endif  // OSTRIX_BASE_GENHOST_H
