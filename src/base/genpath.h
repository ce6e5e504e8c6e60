// Path names as text.
//
// Pure string operations on file names: joining, resolving, folding "." and
// "..", taking a path apart and replacing suffixes. Nothing here touches the
// file system except gen_relative_path, which may ask for full path names.
//
// Both '/' and '\\' separate components on input; ':' does too where a
// function says so (drive prefix "X:"). Paths built or normalised here are
// written with the one process-wide path separator, '/' on this host unless
// a program changes it with gen_set_path_separator.
//
// NULL is accepted wherever the comments say so. Functions returning char *
// from a const argument return a pointer into it; the "new string" functions
// return a block from gen_calloc_hook that the caller releases through
// gen_free_hook. The separator is a process-wide value without locking, to
// be set once at start-up; everything else keeps no state.
#ifndef OSTRIX_BASE_GENPATH_H
#define OSTRIX_BASE_GENPATH_H

#include <cstdint>

// The process-wide separator; '/' on this host.
char gen_get_path_separator();
// Sets the separator when c is '/' or '\\' (anything else is ignored);
// returns c.
char gen_set_path_separator(char c);

// ---- Tests ----------------------------------------------------------------

bool gen_is_path_sep(char c);
// Non-empty and begins with a separator, or has ':' as its second character,
// or is "~" alone or "~" followed by a separator.
bool gen_is_absolute_path(const char *p);
bool gen_path_is_absolute(const char *p);
bool gen_is_abs_path(const char *p);
// As gen_is_absolute_path, but anything beginning with '~' counts.
bool gen_is_absolute_path_loose(const char *p);
// Non-empty and begins with '/', '\\' or '~', or has ':' as its second
// character (any character before it).
bool gen_looks_absolute_path(const char *p);
// Non-empty and without '/', '\\' or ':'.
bool gen_path_has_no_dir(const char *p);
bool gen_path_is_simple(const char *p);
// Non-empty, no separator, and not a letter followed by ':'.
bool gen_is_bare_name(const char *p);
bool gen_basename_equal(const char *p, const char *name);
// gen_strequal: ASCII case-insensitive, NULL equal only to NULL.
bool gen_filename_equal(const char *a, const char *b);
bool gen_same_directory(const char *a, const char *b);
// p lies exactly one component below dir (case-insensitively).
bool gen_path_is_child(const char *dir, const char *p);
// dir is a case-insensitive prefix of p ending at a component boundary.
bool gen_path_has_dir_prefix(const char *dir, const char *p);
// b names a trailing run of whole components of a.
bool gen_path_ends_with(const char *a, const char *b, bool case_sensitive);
// p has a suffix and, for non-NULL s, it equals s (leading '.' dropped),
// ASCII case-insensitively.
bool gen_has_suffix(const char *p, const char *s);
bool gen_path_has_suffix(const char *p, const char *s);
// The base names' stems (text before their last '.') are equal.
bool gen_same_stem(const char *a, const char *b);

// ---- Pointers into the argument (NULL gives NULL) -------------------------

char *gen_basename(const char *p);
char *gen_path_tail(const char *p);
char *gen_path_last_component(const char *p);
// Suffix after the last '.' of the base name; shared-library version
// numbers are skipped ("libm.so.6" gives "so"). The "so" and "sa" answers
// are constant texts, not pointers into p.
const char *gen_suffix(const char *p);
char *gen_path_first_sep(const char *p);
// Characters before the last '.' of name (its length without one); name
// must not be NULL.
int32_t gen_stem_length(const char *name);

// ---- New strings ----------------------------------------------------------

char *gen_dirname(const char *p);
char *gen_path_dirname(const char *p);
char *gen_path_first_component(const char *p);
char *gen_path_join(const char *dir, const char *name);
char *gen_path_join_ex(const char *dir, const char *name, int32_t flag);
// gen_path_join, then releases dir.
char *gen_path_append(char *dir, const char *name);
char *gen_resolve_path(const char *base, const char *p);
// gen_resolve_path, then releases base.
char *gen_resolve_path_free(char *base, const char *p);
char *gen_resolve_path3(const char *a, const char *b, const char *c);
char *gen_resolve_join(const char *a, const char *b, const char *c);
char *gen_resolve_join3(const char *a, const char *b, const char *c,
                        const char *d);
// Relative path from directory from to to, climbing at most max_up levels;
// NULL when there is none. With retry_full, a failed attempt is repeated on
// the platform's full path names of both.
char *gen_relative_path(const char *from, const char *to, bool retry_full,
                        int32_t max_up);
char *gen_replace_suffix(const char *p, const char *s);
char *gen_basename_replace_suffix(const char *p, const char *s);
char *gen_add_suffix(const char *p, const char *s);
char *gen_make_derived_path(const char *dir, const char *p, const char *infix,
                            const char *s);
// p with its suffix replaced by $PANDOSYM (when set and non-empty) or "sym".
char *gen_symbol_file_name(const char *p);

// ---- In place -------------------------------------------------------------

void gen_normalize_path(char *p);
void gen_normalize_path_full(char *p);
// Folding only, with '/' as the only separator.
void gen_normalize_slashes(char *p);
void gen_normalize_path_ex(char *p, bool full);

// ---- Helpers of gen_relative_path -----------------------------------------

// Advances *a and *b past their common directory beginning; both must be
// absolute. True when either moved.
bool gen_path_skip_common(const char **a, const char **b);
int32_t gen_path_depth(const char *p);

#endif  // OSTRIX_BASE_GENPATH_H
