// Temporary directory, unique temporary names and exclusive creation.
//
// Names carry the process id and a process-wide counter, so two processes
// never choose the same one; a name is only tested free, not reserved:
// creating it is the caller's business. gen_mkstemp creates files
// exclusively (mode 0600, never through a planted link) and
// gen_make_temp_dir creates private directories (0700).
//
// Nothing here prints or ends the process. Process-wide counter and caches:
// single-threaded.
#ifndef OSTRIX_BASE_GENTEMP_H
#define OSTRIX_BASE_GENTEMP_H

#include <cstdint>
#include <cstdio>

// Gives the temporary directory for a fallback directory (or NULL).
typedef const char *(*gen_tmpdir_fn)(const char *fallback);
// Every operation here asks this hook; default gen_gettmpdir.
extern gen_tmpdir_fn gen_tmpdir_hook;

// TMP, TEMP, the fallback, "/tmp" or "." (the first that is readable); the
// text stays owned by the library. Cached; a call with a fallback looks
// again.
const char *gen_gettmpdir(const char *fallback);
// ".".
const char *gen_curdir_name(void);

// A name "qv_<7 pid letters><1-4 counter letters>.<suffix1>" free in dir
// (or, with BUILDER_TEMPORARY_NAME set, that name first). out1..out3, when
// given, are caller buffers that must hold the directory's length plus 40
// characters plus the suffix; out1 NULL gets a new allocation. A name with
// the same stem and suffix2 (suffix3) must be free as well when out2 (out3)
// is given. Returns out1, or NULL when no free name was found.
char *gen_make_temp_name(const char *dir, char *out1, const char *suffix1,
                         char *out2, const char *suffix2, char *out3,
                         const char *suffix3);
char *gen_tmpnam_in_tmpdir(const char *fallback, char *out1,
                           const char *suffix1, char *out2,
                           const char *suffix2, char *out3,
                           const char *suffix3);
char *gen_tmpnam(const char *fallback, char *out, const char *suffix);
// As gen_tmpnam; the same stem with suffix2 is also free in dir2.
char *gen_tmpnam_pair(const char *fallback, char *out, const char *suffix,
                      const char *dir2, const char *suffix2);
// A new name free beside path (in the current directory when path has no
// directory part; in the temporary directory for NULL).
char *gen_tmpnam_beside(const char *path, const char *suffix);
// New path "qv<pid as 4 hex digits><2 letters>" not in use in the temporary
// directory; NULL once all 1296 are.
char *gen_make_temp_dir_name(const char *fallback);
// Creates such a directory and returns its new path, or NULL. The directory
// is always private (0700) whatever mode asks: a scratch directory in a
// shared temporary directory must not be open to other users.
char *gen_make_temp_dir(const char *fallback, int32_t mode);
// gen_make_temp_dir in the temporary directory (always private, 0700).
char *gen_mktempdir(int32_t mode);
// A new name "<prefix><pid as 4 hex digits><counter letters>" free in the
// temporary directory (only tested free, not created); NULL when none is.
char *gen_tmpnam_prefix(const char *prefix);
// Replaces the trailing X characters (at least 6) of tmpl and creates the
// file exclusively, read-write, mode 0600; up to 3 tries. The descriptor, or
// -1 with tmpl restored.
int32_t gen_mkstemp(char *tmpl);
// A stream over gen_mkstemp's file, or NULL (nothing left behind).
FILE *gen_mkstemp_stream(char *tmpl, const char *mode);

#endif  // OSTRIX_BASE_GENTEMP_H
