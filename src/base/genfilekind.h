// File kinds and line reading.
//
// Reading a line of any length into a caller's growing buffer (LF, CR LF
// and lone CR line ends), words and whole files; recognising archive
// libraries and ELF files by their first bytes; copying and appending file
// contents. Files named by path are opened through the view path.
//
// A growable buffer is a (block, capacity) pair held by the caller: a block
// from the allocation hooks (or null) and its size (0 with null). The
// readers grow it through gen_realloc_hook; the caller frees it at the end.
// "Text mode" below means that CR LF is read as LF, as the runtime library
// of the original platform did. Nothing keeps state between calls.
#ifndef OSTRIX_BASE_GENFILEKIND_H
#define OSTRIX_BASE_GENFILEKIND_H

#include <cstdint>
#include <cstdio>

// Values of gen_archive_kind.
enum : int32_t {
    GEN_ARCHIVE_NONE = 0,
    GEN_ARCHIVE_NO_STREAM = 1,
    GEN_ARCHIVE_AR = 2,         // "!<arch>\n"
    GEN_ARCHIVE_BIG = 3,        // "<aiaff>\n"
    GEN_ARCHIVE_ELF = 4,        // "!<elfa>\n"
    GEN_ARCHIVE_AR64 = 5,       // "!<arch64>\n"
    GEN_ARCHIVE_DAMAGED = 6,    // a magic whose "\n" became "\r\n"
};

// ---- Lines and words ------------------------------------------------------

// One line without its line end, in *buffer; null at end of file when
// nothing was read.
char *gen_getline(FILE *stream, char **buffer, int32_t *capacity);
// A line with blanks (space, tab) trimmed at both ends, after cutting it at
// the first '#' when strip_comments is set; empty lines are skipped with
// skip_empty. A pointer into *buffer, or null at end of file.
char *gen_getline_trimmed(FILE *stream, char **buffer, int32_t *capacity,
                          bool skip_empty, bool strip_comments);
// The next run of non-blank characters, or null at end of file.
char *gen_getword(FILE *stream, char **buffer, int32_t *capacity);
// A new string holding the next line with its line feed ("" at end of
// file); null for a null stream or when memory runs out.
char *gen_read_line_alloc(FILE *stream);

// ---- Classification (the stream's position is kept) -----------------------

// A GEN_ARCHIVE_ value; a damaged archive is reported under name (or
// "<unknown>").
int32_t gen_archive_kind(FILE *stream, const char *name);
bool gen_is_elf_file(FILE *stream);

// ---- Whole files ----------------------------------------------------------

// Line feeds in the file, plus one for a last line without one; 0 when it
// cannot be opened.
int32_t gen_count_lines(const char *path);
// A new string with the first line, or null (no file, empty file).
char *gen_read_first_line(const char *path);
// The first line of dir/name1/name2 (names may be null), else a new copy of
// def.
char *gen_read_first_line_in(const char *dir, const char *name1,
                             const char *name2, const char *def);
// Up to count bytes of the file into buffer; the byte count, or the
// negative result of the open.
int64_t gen_read_file_into(const char *path, void *buffer, int64_t count);
// The whole file in a new zero-terminated block (*data) and its size
// (*length, may be null); 0, or -1 with *data null and *length 0.
int32_t gen_read_file(const char *path, char **data, int64_t *length);
// The whole file as a new string; a missing, unreadable or empty file ends
// the program: "Cannot open file '<path>'".
char *gen_read_file_or_die(const char *path);
// The same in text mode.
char *gen_read_text_file_or_die(const char *path);
// A null-terminated array of new strings, one per blank-separated word
// (room for count + 2 entries); null with count 0 for null or "".
char **gen_split_words(const char *text, int32_t *count);
// gen_split_words of the whole file; null when it cannot be read.
char **gen_read_words_file(const char *path, int32_t *count);
// Releases the first n entries, then the array.
void gen_free_array(char **array, int32_t n);
// Appends the formatted text (library formatter) to the file; 0, or -1 when
// it cannot be opened.
int32_t gen_append_to_file(const char *path, const char *format, ...);
// Copies the file into stream and flushes it; 0, or -1 when the file cannot
// be opened or a write falls short.
int32_t gen_copy_file_to_stream(const char *path, FILE *stream);
// The same in text mode.
int32_t gen_copy_text_file_to_stream(const char *path, FILE *stream);

#endif  // OSTRIX_BASE_GENFILEKIND_H
