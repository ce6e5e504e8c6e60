// Command lines as argument vectors.
//
// An argument vector is an array of owned NUL-terminated texts followed by
// a NULL entry, its count kept beside it (signed 32-bit). The array comes
// from operator new[], the texts from the allocation hooks; ut_free_argv
// releases both. The editing operations take the addresses of the holder's
// array and count and replace the array when they change its size (the old
// array is freed, the texts it shares with the new one are not).
//
// Splitting rules (ut_split_command_line): blanks are space and tab; words
// are separated by runs of blanks, but blanks at the very start end an
// empty first word. A double or single quote opens a stretch that the same
// quote closes (neither is copied); the other quote is ordinary inside it;
// an unclosed stretch runs to the end. A backslash followed by a character
// takes that character with it (copied as both, never ending a word or a
// stretch) inside quotes, or everywhere while the run-time switch
// MakeArgvEscapedOnlyInQuotes is off; elsewhere it is ordinary. With
// decoding, backslash sequences become the characters they denote.
#ifndef OSTRIX_UTILITY_UT_CMDLINE_H
#define OSTRIX_UTILITY_UT_CMDLINE_H

#include <cstdint>

class StringList;

// A new vector (never NULL); *count receives the number of words. With
// dashFirst the first word gets a leading '-'. A NULL text has no words.
char **ut_split_command_line(const char *text, int32_t *count, bool dashFirst,
                             bool decodeEscapes);
// Frees the texts up to the first NULL entry, then the array; NULL is
// ignored.
void ut_free_argv(char **argv);
// A new vector of copies of the first n texts.
char **ut_copy_argv(char *const *argv, int32_t n);
// Inserts a copy of text at pos when 0 <= pos <= count and text is not NULL.
void ut_argv_insert(char ***argv, int32_t *count, int32_t pos, const char *text);
// Inserts copies of every text of the NULL-terminated list, in order, at pos.
void ut_argv_insert_all(char ***argv, int32_t *count, int32_t pos, const char *const *texts);
// Removes and frees the entry at index when 0 <= index < count.
void ut_argv_remove(char ***argv, int32_t *count, int32_t index);
// Removes the first entry equal to word: 1 when one was removed, else 0.
int32_t ut_argv_remove_word(char ***argv, int32_t *count, const char *word);
// For the first entry equal to option that has an entry after it: removes
// both and returns a new copy of the second (the caller frees it through
// gen_free_hook). Otherwise NULL and nothing changes.
char *ut_argv_take_option(char ***argv, int32_t *count, const char *option);
// Replaces a non-empty owned text by "-" followed by it.
void ut_prefix_dash(char **text);
// The words, split with decoding, as a new list; NULL when there are none.
StringList *ut_split_command_line_to_list(const char *text, bool dashFirst);

#endif  // OSTRIX_UTILITY_UT_CMDLINE_H
