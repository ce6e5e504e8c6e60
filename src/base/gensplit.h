// Splitting, joining and wrapping whole texts, and tab arithmetic.
//
// Results are new strings, arrays or string vectors from the allocation
// hooks; the caller releases them (gen_strv_free for the string vectors,
// each entry and then the array for the split fields).
//
// Line breaking cuts at the items of gen_list_item_end (base/genargword.h):
// an item ends before a separator, carriage return or line feed, and a
// double-quoted item after its closing quote, so quoted text is never cut.
// Tab stops lie at every column divisible by the tab size, from column 0.
#ifndef OSTRIX_BASE_GENSPLIT_H
#define OSTRIX_BASE_GENSPLIT_H

#include <cstdint>

// The fields between delimiter characters, empty ones as "": *count (when
// count is not null) receives the number of delimiters + 1, and the array
// holds that many strings and a terminating null. Null text gives null with
// a count of 0; null delimiters split nothing.
char **gen_split_chars(const char *text, const char *delims, int32_t *count);
char **gen_split_char(const char *text, char delim, int32_t *count);

// words[0..n) (n negative: up to the first null entry) joined by sep: the
// first non-null word starts the result, a null word after it adds only the
// separator; trailing adds one more separator. Null when words is null or
// nothing was joined.
char *gen_join_words(char *const *words, int32_t n, const char *sep,
                     bool trailing);

// Where to end the first line of text: after as many items as end less than
// width characters from the start, or after the first item when even that
// one is too long.
const char *gen_wrap_break(const char *text, int32_t width, const char *seps,
                           int32_t count);
// The lines of text, the first at most first_width wide and the others at
// most width (an item longer than that forms a line of its own), as a string
// vector with an uncounted null entry, or null when there is no line. seps
// null means space and tab; a negative count means the length of seps. With
// skip_blanks a line does not begin with spaces or tabs. line_count may be
// null.
char **gen_wrap_text(const char *text, int32_t first_width, int32_t width,
                     const char *seps, int32_t count, bool skip_blanks,
                     uint32_t *line_count);
// gen_wrap_text for every part of text between line feeds and carriage
// returns, all lines in one vector; an empty part gives an empty line.
char **gen_wrap_paragraphs(const char *text, int32_t first_width,
                           int32_t width, const char *seps, int32_t count,
                           bool skip_blanks, uint32_t *line_count);

// Line feeds among the first length characters (negative: the whole text);
// *tail (when not null) receives the number of characters after the last
// one, or all of them when there is none. Reading stops at the terminator.
int32_t gen_count_newlines(const char *text, int32_t length, int32_t *tail);
// A copy of text with each tab (with leading_only, each tab of the leading
// run of spaces and tabs) replaced by spaces up to the next tab stop of the
// output. A tab size of 0 or less gives a plain copy. Null gives null.
char *gen_expand_tabs(const char *text, int32_t tab_size, bool leading_only);
// Display column of character position index of text (length negative: the
// whole text); index itself when index < 1, text is null or tab_size <= 1.
int32_t gen_tab_column(const char *text, int32_t length, int32_t index,
                       int32_t tab_size);
// Character position at display column column (the inverse); with snap_back
// a tab that spans column counts as before it.
int32_t gen_tab_index(const char *text, int32_t length, int32_t column,
                      int32_t tab_size, bool snap_back);
// '.', '_', '/', '\\', ':' and the identifier characters (letters, digits,
// '$', bytes of 0x80 or more).
bool gen_is_name_char(int c);

#endif  // OSTRIX_BASE_GENSPLIT_H
