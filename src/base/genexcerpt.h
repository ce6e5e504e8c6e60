// Outside text made fit to repeat in a message.
//
// A message that names what it was given (an option or a switch name from
// the command line, a line of a file, bytes of a damaged file) repeats that
// text through gen_excerpt, so that neither its length nor its bytes reach
// the terminal or the log as they came: a 1 MB name draws a line of a few
// hundred characters, and a control byte cannot move the cursor, ring or
// switch the terminal's character set.
//
// Escapes: a backslash is written "\\", line feed "\n", tab "\t", carriage
// return "\r", and every other byte below 0x20 or from 0x7f up "\xNN" (two
// lower-case hex digits). Every byte of UTF-8 beyond ASCII is escaped too:
// whether it displays depends on the terminal's encoding, and the escaped
// form is readable everywhere and tells exactly which bytes were given.
// Printable ASCII, the space and quotes included, is kept as it is, so a
// text of plain characters within the limit comes back unchanged.
//
// Cut: when the escaped text is longer than the limit, its start and its
// end are kept, at most half the limit each (never half an escape), round
// the marker "...(N bytes)...", N the length of the whole text as given.
// The marker shows where the cut was and how much there was; the end is
// kept because it is often what tells texts apart (a file name, a line's
// last word).
//
// Re-entrant, no state.
#ifndef OSTRIX_BASE_GENEXCERPT_H
#define OSTRIX_BASE_GENEXCERPT_H

#include <cstddef>
#include <string>
#include <string_view>

// The widest a repeated text gets before its marker: a few hundred
// characters, which a terminal line or a log holds.
constexpr size_t kGenExcerptLimit = 200;

// The escaped, and when need be cut, form of text; NULL reads as "".
std::string gen_excerpt(const char *text, size_t limit = kGenExcerptLimit);
// The same for a word the user gave (an option's value, a command's
// argument), named in the line that refuses it: an empty word reads "",
// so that the line shows what was given.
std::string gen_excerpt_word(const char *text);
// The same for bytes that may hold NULs (bytes read from a file).
std::string gen_excerpt(std::string_view bytes, size_t limit = kGenExcerptLimit);
// The same for a message that was said already, to be repeated (a count of
// the times it came again, say): the outside text in it went through
// gen_excerpt when it was said, so an escape it holds (a backslash and one
// of the letters above, or "\xNN") is kept as it is, never escaped again,
// and never split by the cut; a backslash that begins none is kept too.
// Every other byte is escaped as above, so that a message whose caller
// repeated outside text as it came still reaches no terminal raw.
std::string gen_excerpt_said(std::string_view message, size_t limit = kGenExcerptLimit);

#endif  // OSTRIX_BASE_GENEXCERPT_H
