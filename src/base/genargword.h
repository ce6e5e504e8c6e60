// Cutting a line of text into words.
//
// Argument words: each call takes one word off a command line held in a
// writable NUL-terminated buffer. The caller holds a cursor into the buffer;
// the call removes quotes and escapes in place (shifting the rest of the
// buffer left), terminates the word, moves the cursor past it and returns a
// pointer to the word inside the buffer. The buffer is consumed: read each
// one once. Three rule sets exist:
//   simple        a word runs to white space, or from a double or single
//                 quote to the same quote; no escapes;
//   general       backslash takes the next character literally; double and
//                 single quotes group (the other kind is ordinary inside);
//                 unmatched quotes and a trailing backslash are warned about;
//   command line  the usual rules of program command lines: only double
//                 quotes group, "" inside quotes is a literal quote, and
//                 backslashes are literal except in runs before a double
//                 quote (2n give n and a quote, 2n+1 give n and a literal ").
// NextArgWord picks one by two process-wide flags, both set at start, so it
// follows the command-line rules unless a setter says otherwise. The flags
// are meant to be set once, before words are read; there is no locking.
//
// Word lists: items of a list separated by chosen characters, returned as
// new strings (the caller frees them through gen_free_hook). A separator set
// is a character array with a count; a negative count (or a null array)
// selects space and tab.
#ifndef OSTRIX_BASE_GENARGWORD_H
#define OSTRIX_BASE_GENARGWORD_H

#include <cstdint>

// Set: the general or command-line family; clear: the simple rules.
extern uint8_t UseIndargRules;
// Within that family, set: command-line rules; clear: general rules.
extern uint8_t IndargCmdLineRules;
// Any non-zero value sets the flag, 0 clears it.
void SetUseIndargRules(int32_t on);
// Stores the byte as it is.
void SetIndargCmdLineRules(uint8_t value);

// Each returns the next word, or null when only white space or nothing is
// left or when cursor or *cursor is null.
char *NextArgWord(char **cursor);
char *NextArgWordSimple(char **cursor);
char *NextArgWordIndarg(char **cursor);
// One word by the general or command-line rules.
char *IndargSplitWord(char **cursor);
char *IndargSplitCmdLineWord(char **cursor);

// Splits text in place with NextArgWord and makes *argv a new array holding
// argv0, pointers to the words inside text and a terminating null (only the
// array belongs to the caller). Returns the number of entries before the
// null, argv0 included.
int32_t ArgvizeWords(const char *argv0, char *text, char ***argv);

// End of the first item of text: after the closing quote of an item that
// begins with a double quote (backslash escapes honoured), else before the
// first separator, carriage return or line feed. An item that would be empty
// is the one character at text instead, so that separators other than
// blanks come back as items of their own. text itself for null or "".
const char *gen_list_item_end(const char *text, const char *seps,
                              int32_t count);
// The first item as a new string, or null when text holds none; with unquote
// an item beginning with a double quote is unquoted and unescaped. *end (when
// end is not null) receives the item's end.
char *gen_list_next_item(const char *text, const char *seps, int32_t count,
                         const char **end, bool unquote);
// gen_list_next_item after spaces and tabs; *rest (when not null) receives
// the position after the item and the spaces and tabs that follow it. Null
// text: null, *rest untouched.
char *gen_list_next_word(const char *text, const char *seps, int32_t count,
                         const char **rest, bool unquote);
// gen_list_next_word with space and tab as separators and unquoting.
char *gen_list_next_blank_word(const char *text, const char **rest);
// A number (base 0: 0x hexadecimal, leading 0 octal) with optional u/l
// suffixes. *failed is 0 when blanks or the end follow it; otherwise 1 and
// *rest is right after the digits. Null or blank text: 0 with *failed 1.
// The separators play no part. rest and failed may be null.
int32_t gen_list_next_number(const char *text, const char *seps,
                             int32_t count, const char **rest,
                             int32_t *failed);
// The first item (separators seps1) as a new string; the items after it
// (seps2) into a new string vector ending in an uncounted null entry, or null
// when there are none. Null separator sets mean space and tab. With decode
// the items are unquoted with escapes decoded; without it an item in double
// quotes only loses its outer quotes. count and vector may be null.
char *gen_list_parse(const char *text, uint32_t *count, char ***vector,
                     const char *seps1, const char *seps2, bool decode);
// A copy of text without its first and last character when the text has at
// least two and both are quote (or, with quote 0, the text's own first
// character); otherwise a plain copy. Null gives null.
char *gen_strip_quotes(const char *text, char quote);
// 1 for yes, y, true, t, on; 0 for no, n, false, f, off (any case, after
// leading blanks, nothing after them); otherwise a number read in full gives
// 1 when non-zero and 0 when zero; -1 for anything else and for null.
int32_t gen_parse_bool(const char *text);

#endif  // OSTRIX_BASE_GENARGWORD_H
