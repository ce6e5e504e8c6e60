// The view path: several directory trees seen as one.
//
// NVPATH (or, when it is unset or empty, NVSRPATH, whose nodes are then
// pairs from-root, to-root) lists view nodes separated by ':' or ';'. Node 0
// is the top view, where every file is written; the nodes behind it are
// searched in order for files that the top view lacks. Every path operation
// of the library goes through the functions below, so the program works on
// a view without knowing it. Inactive (no nodes, or viewpathing off), each
// is the plain host call. A leading "^/" (or "^" alone) names the top root
// while viewpathing is active.
//
// Other environment: QVX_VP_OFF turns viewpathing off, QVX_VP_SLOW turns a
// FAST request into SLOW, QVX_VP_DEBUG prints what happens (gen_info),
// QVX_VP_XSW bit 0 ignores the alternate root. The environment is read once
// per process.
//
// Results are -1 or NULL with errno; new strings belong to the caller.
// Process-wide unguarded state: single-threaded.
#ifndef OSTRIX_BASE_GENVIEWPATH_H
#define OSTRIX_BASE_GENVIEWPATH_H

#include <cstdint>
#include <cstdio>

struct gen_statbuf;

enum : int32_t {
    GEN_VP_OFF = 0,
    GEN_VP_SLOW = 1,  // a lower-view file is copied up before writing
    GEN_VP_FAST = 2,  // write-only opens create in the top view directly
};

enum : int32_t {
    GEN_VP_SEARCH = 0,    // find the file in the views
    GEN_VP_COPY_UP = 1,   // copy a lower-view file into the top first
    GEN_VP_TOP = 2,       // the top view as it is
};

// Sets the mode up, or tears viewpathing down for good (GEN_VP_OFF).
void gen_viewpathing(int32_t mode);
void V_get_vpath(void);
void V_cleanup(void);
bool V_active(void);
const char *V_getenv_vpath(void);
// Not implemented: reports so, sets *count to 0 and gives NULL.
char **gen_getviewpathnodes(int32_t *count);

// Canonical form of a '/'-separated path, in place; returns path. A path
// that folds away becomes "."; an empty one stays empty, as its buffer has
// no room for more. Over 127 components: reported, left as it was.
char *V_compath(char *path);
// The same for absolute paths; a relative one ends the process.
char *V2_compath(char *path);
// Absolute form into buffer (1024 characters) before activation, the path
// unchanged after; NULL for NULL.
char *V_fullpath(const char *path, char *buffer);
// Path relative to the top root (or the alternate root); new string or NULL.
char *V_relative_to_top(const char *path);
// The path to use for path with an intent (GEN_VP_SEARCH, ...); new string.
char *V_locate(const char *path, int32_t intent);
char *V_locate_pairs(const char *path);
// 0 when the file was copied into the top view.
int32_t V_copy_to_top(const char *path);
// Makes dir in the top view with its mode in the view (missing parents
// first); gen_mkdir's result.
int32_t V_mkdir_top(const char *dir);
int32_t V_stat_in_views(const char *path, gen_statbuf *buf);
void V_set_cwd(const char *dir);

// Mode bits 4 read, 2 write, 1 execute (asked as read), 0 existence.
int32_t gen_access(const char *path, int32_t mode);
// Creates with the owner bits (0600) of mode only.
int32_t gen_creat(const char *path, int32_t mode);
int32_t gen_open(const char *path, int32_t flags, int32_t mode);
// Streams are not inherited by children.
FILE *gen_vp_fopen(const char *path, const char *mode);
// gen_vp_fopen for reading ("r", "rt" or "rb") a regular file only. A path
// that names anything else (a directory, a named pipe, a device, a socket)
// is never read: a named pipe would hold the caller up until a writer came,
// a device such as /dev/zero reads without end. It gives NULL with
// *not_regular set (errno is then 0); a pipe or a device is found out
// before any open that could wait, and not opened at all unless it took a
// regular file's place meanwhile. Every other failure is gen_vp_fopen's,
// with *not_regular clear.
FILE *gen_vp_fopen_regular(const char *path, const char *mode, bool *not_regular);
FILE *gen_vp_freopen(const char *path, const char *mode, FILE *stream);
int32_t gen_vp_stat(const char *path, gen_statbuf *buf);
// A file that only a lower view holds is not removed (EPERM).
int32_t gen_unlink(const char *path);
// Removes the file itself, no view path.
int32_t gen_remove(const char *path);
int32_t gen_chdir(const char *dir);
char *gen_vp_top_path(const char *path);
char *gen_vp_lower_copy(const char *path);

// ---- Source-root lists -------------------------------------------------------
// Two parallel NULL-terminated arrays: resolved roots, and for each the root
// as written when it is absolute and differs (else NULL).

// Appends the roots of text (separated by ';' or ','; up to 128 per call)
// to *roots / *written holding count entries; returns the new count.
// index_map (optional) receives per element the root's index, -1 when none,
// -2 for an empty element; *added (optional) is set when a root was added.
int32_t gen_srcroot_build(const char *text, char ***roots, char ***written,
                          int32_t count, bool resolve, bool normalise,
                          int32_t *index_map, uint8_t *added);
// Replaces the process-wide lists (roots resolved); the count.
int32_t gen_srcroot_set(const char *text);
// Extends them (or replaces them when append is false), unresolved; the
// number of roots added.
int32_t gen_srcroot_add(const char *text, bool append);
int32_t gen_srcroot_get(char ***roots, char ***written);
void gen_srcroot_clear(void);
void gen_srcroot_use_viewpath(bool use);
void gen_srcroot_paths_as_is(bool as_is);
// Path relative to the first root that holds it (new string), its index in
// *index (-1 when none). as_is_override >= 0 replaces the paths-given-as-is
// flag for the call.
char *gen_srcroot_relative_in(const char *path, int32_t *index, char **roots,
                              char **written, int32_t count,
                              int32_t as_is_override);
char *gen_srcroot_find(const char *path, int32_t *index, char **roots,
                       char **written, int32_t count);
char *gen_srcroot_relative(const char *path, int32_t *index,
                           int32_t as_is_override);
// "." when path is root, the rest after the separators when path lies below
// root, else NULL (a pointer into path, or the constant ".").
const char *gen_path_under_root(const char *root, const char *path);
bool gen_is_drive_path(const char *path);

#endif  // OSTRIX_BASE_GENVIEWPATH_H
