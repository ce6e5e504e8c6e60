// Null-tolerant string toolkit of the base library.
//
// Every function takes NUL-terminated byte strings and folds case in plain
// ASCII without consulting the locale. NULL handling comes in two kinds:
//   - NULL as a distinct value: equality (NULL equals only NULL), prefix and
//     suffix tests (a NULL prefix/suffix matches anything, a NULL subject
//     matches nothing) and searches (NULL in gives NULL out);
//   - NULL read as "": ordering, the many-part concatenations, and the
//     joining rules of gen_strconcat / gen_strconcat3 / gen_strjoin_char.
//
// Ownership: a returned new string comes from gen_calloc_hook and belongs to
// the caller, who releases it through gen_free_hook. The "append" and
// "reassign" variants take ownership of their first string argument: they
// build the result first and then release that argument. Searches and
// tokenizers return pointers into their argument and allocate nothing.
//
// All functions are re-entrant and keep no state.
#ifndef OSTRIX_BASE_GENSTR_H
#define OSTRIX_BASE_GENSTR_H

#include <cstdint>

// Length of s (which must not be NULL). Reports an error (and goes on with
// the truncated value) when the length does not fit in 32 bits.
int32_t gen_strlen(const char *s);

// Equality: NULL equals only NULL.
bool gen_strequal_exact(const char *a, const char *b);
bool gen_strequal(const char *a, const char *b);
bool gen_strnequal_exact(const char *a, const char *b, uint64_t n);
bool gen_strncaseequal(const char *a, const char *b, uint64_t n);

// Ordering: NULL reads as "".
int32_t gen_strcmp(const char *a, const char *b);
int32_t gen_strcasecmp(const char *a, const char *b);
int32_t gen_strncmp(const char *a, const char *b, int32_t n);
int32_t gen_strncasecmp(const char *a, const char *b, int64_t n);

// Prefix and suffix tests: a NULL prefix/suffix matches anything, a NULL
// subject matches nothing else.
bool gen_strprefix(const char *s, const char *p);
bool gen_strnprefix(const char *s, const char *p, uint32_t n);
bool gen_strcaseprefix(const char *s, const char *p);
bool gen_strncaseprefix(const char *s, const char *p, uint32_t n);
bool gen_strsuffix(const char *s, const char *x);

// Searches: pointer into h, or NULL (also for NULL arguments).
char *gen_strstr(const char *h, const char *n);
char *gen_strcasestr(const char *h, const char *n);
char *gen_strrstr(const char *h, const char *n);
char *gen_strrcasestr(const char *h, const char *n);

// Tokenizers: modify s in place and keep their position in *next.
char *gen_strtok(char *s, const char *delims, char **next);
char *gen_strsep(char *s, const char *delims, char **next);
// Splits off the first space-separated word (quotes respected) as a new
// string in *word; *rest points after the ending space, or is NULL.
void gen_split_first_word(const char *s, char **word, char **rest);

// Copies: NULL in gives NULL out.
char *gen_strdup(const char *s);
char *gen_strndup(const char *s, int64_t n);
char *gen_strdup_lower(const char *s);
char *gen_strdup_upper(const char *s);

// Replacing an owned string.
void gen_strassign(char **slot, const char *s);
void gen_strnassign(char **slot, const char *s, int32_t n);
char *gen_strreassign(char *old, const char *s);
char *gen_strnreassign(char *old, const char *s, int32_t n);

// Concatenation. Each append twin builds the same result as its build
// function and then releases its first argument.
char *gen_strconcat(const char *a, const char *b);
char *gen_strappend(char *a, const char *b);
char *gen_strnconcat(const char *a, const char *b, int64_t n);
char *gen_strnappend(char *a, const char *b, int32_t n);
char *gen_strconcat3(const char *a, const char *b, const char *c);
char *gen_strappend3(char *a, const char *b, const char *c);
char *gen_strjoin_char(const char *a, char sep, const char *b);
char *gen_strappend_sep(char *a, char sep, const char *b);

char *gen_strconcat4(const char *a, const char *b, const char *c, const char *d);
char *gen_strconcat5(const char *a, const char *b, const char *c, const char *d,
                     const char *e);
char *gen_strconcat6(const char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f);
char *gen_strconcat7(const char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g);
char *gen_strconcat8(const char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g, const char *h);
char *gen_strconcat9(const char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g, const char *h,
                     const char *i);
char *gen_strappend4(char *a, const char *b, const char *c, const char *d);
char *gen_strappend5(char *a, const char *b, const char *c, const char *d,
                     const char *e);
char *gen_strappend6(char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f);
char *gen_strappend7(char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g);
char *gen_strappend8(char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g, const char *h);
char *gen_strappend9(char *a, const char *b, const char *c, const char *d,
                     const char *e, const char *f, const char *g, const char *h,
                     const char *i);

char *gen_strconcat_int(const char *a, int32_t v);
char *gen_strappend_int(char *a, int32_t v);
char *gen_strjoin_char_long(const char *a, char sep, int32_t v);
char *gen_strappend_sep_long(char *a, char sep, int32_t v);

#endif  // OSTRIX_BASE_GENSTR_H
