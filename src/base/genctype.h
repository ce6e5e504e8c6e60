// Character classes, string hashes, wildcard matching and recognisers of
// "scheme://host/path" texts.
//
// Characters are single bytes and may be passed either as plain (possibly
// negative) char values or as unsigned bytes: every class reads the argument
// as the byte it holds. The classes test in ASCII and never consult the
// locale; only gen_wildmatch and gen_quote_char_for use the standard
// classification (letters, white space).
//
// New strings (host and scheme copies) come from gen_calloc_hook and are
// released by the caller through gen_free_hook; the other functions return
// pointers into their argument. All functions are re-entrant.
#ifndef OSTRIX_BASE_GENCTYPE_H
#define OSTRIX_BASE_GENCTYPE_H

#include <cstdint>

// ---- ASCII classes ------------------------------------------------------------

// Space, tab, line feed, carriage return, form feed (not vertical tab).
bool gen_isspace(int c);
bool gen_isalnum(int c);
bool gen_isupper(int c);
// Space or tab.
bool gen_isblank(int c);
// ';', controls and space (below 33), and everything from 127 up.
bool gen_is_separator_char(int c);
// Only spaces and tabs; "" is true, NULL false.
bool gen_is_all_blank(const char *s);
// 3 when s begins with a UTF-8 byte-order mark, else 0 (also for NULL).
int32_t gen_utf8_bom_length(const char *s);
// 0: all letters upper case, 1: all lower case, 2: both cases,
// 3: NULL or no letters.
int32_t gen_letter_case(const char *s);

// ---- Classes handed to word splitters (0 means nothing special) ----------------

// 2 for space, tab or line feed.
int32_t gen_blank_class(int c);
// 9 for each of = > < : ! + - * / | &.
int32_t gen_operator_class(int c);
// Letters, digits, '$' and bytes of 0x80 or more; not '_'.
bool gen_ident_char(int c);
// 0 for identifier characters and '_', 2 for tab, line feed and space,
// -1 for NUL, 3 for anything else.
int32_t gen_word_class(int c);
// Class of cur within C-like text, looking at its neighbours:
//   0 NUL, 1 identifier, 2 blank, 3 ';', 4 ',', 5/6/7 after or at an opening
//   '(' '{' '[', 8 escaped, 9 '-', 10 comment delimiter, 12 empty bracket
//   pair, 13 other.
int32_t gen_c_token_class(int prev, int cur, int next, bool escapes,
                          bool comments);
// The quote character to put around s as one command-line word, or 0 when it
// needs none (or cannot be quoted with one kind). NULL is treated as "".
char gen_quote_char_for(const char *s);

// ---- String hashes (0 ... 2^31 - 1) ------------------------------------------

// Mixes all len characters when len is at most 9, otherwise nine samples
// (start, middle, end). NULL is hashed as an empty string.
uint32_t gen_hash_sampled(const char *s, int32_t len);
// Mixes all len characters, padded with spaces to at least nine.
uint32_t gen_hash_padded(const char *s, int32_t len);

// ---- Wildcards -----------------------------------------------------------------

// True when pattern matches exactly the first n characters of subject: '*'
// matches any run (also empty), '?' any one character. Letters fold ASCII
// case unless case_sensitive. NULL arguments never match.
bool gen_wildmatch(const char *pattern, const char *subject, int32_t n,
                   bool case_sensitive);

// ---- scheme://host/path ---------------------------------------------------------

// s holds "://" and no ':' or '/' stands before it.
bool gen_is_url(const char *s);
// The host part (after the first "://", up to the next '/' or the end); its
// length goes to *len. NULL when s has no "://" (*len untouched).
char *gen_url_host(const char *s, int32_t *len);
char *gen_url_host_dup(const char *s);
// The first character after the host part ('/' or the terminator).
char *gen_url_path(const char *s);
// Everything before the first "://".
char *gen_url_scheme_dup(const char *s);

#endif  // OSTRIX_BASE_GENCTYPE_H
