// Version stamps, the version banner and the release numbers.
//
// The program carries four what-strings of 384 characters ("@(#)", the
// text, blanks, a final NUL) that a stamping step of the build may
// overwrite in the program file: the release, a custom stamp, the build
// directory and the version-control revision. Each has a template, the
// placeholder text it holds as built; a stamp that differs from its
// template counts as filled in. In front of the release stamp lies a table
// of ten big-endian 32-bit build times (seconds since 1970, 0 when unset),
// index 9 first: index 0 is the revision date, index 6 the release date.
//
// The release text is the release stamp from offset 26 (after the marker
// and the holder's name with its comma and blank), for example
// "ostrix v2023.5.4"; its first dotted number gives the release numbers.
//
// Texts handed back point into the stamps or into module buffers unless
// described as new. The parsed numbers, the version texts and the sequence
// number are filled on first use: single-threaded.
#ifndef OSTRIX_BASE_GENVERSION_H
#define OSTRIX_BASE_GENVERSION_H

#include <cstdint>
#include <cstdio>

enum : int32_t {
    GEN_STAMP_SIZE = 384,
    GEN_RELEASE_TEXT_OFFSET = 26,
    GEN_STAMP_TEXT_OFFSET = 4,
    GEN_BUILD_TIME_COUNT = 10,
    GEN_BUILD_TIME_REVISION = 0,
    GEN_BUILD_TIME_RELEASE = 6,
};

struct gen_stamp_area {
    char text[GEN_STAMP_SIZE];
};

// The build-time table immediately followed by the release stamp.
struct gen_release_block {
    uint8_t build_times[4 * GEN_BUILD_TIME_COUNT];
    gen_stamp_area stamp;
};

// The stamp areas, writable so that a stamping step (or a test) can fill
// them in, and their templates.
extern gen_release_block gen_release_area;
extern gen_stamp_area gen_custom_stamp_area;
extern gen_stamp_area gen_directory_stamp_area;
extern gen_stamp_area gen_revision_stamp_area;
extern const gen_stamp_area gen_release_template;
extern const gen_stamp_area gen_custom_template;
extern const gen_stamp_area gen_directory_template;
extern const gen_stamp_area gen_revision_template;

// Selector 1: the text after the marker. Selector 3: the text from the
// stamp's text offset when filled in, else null. Selector 2 (release only):
// the text from offset 26, filled in or not. Any other: the whole
// what-string.
const char *gen_release_stamp(int32_t selector);
const char *gen_custom_stamp(int32_t selector);
const char *gen_directory_stamp(int32_t selector);
const char *gen_revision_stamp(int32_t selector);

// stamp + offset when stamp (after its 4-character marker) differs from tmpl
// within the first 379 characters; null when they agree. A stamp that ends
// early counts as filled in unless the rest of the template is blank.
const char *gen_stamp_if_set(const char *stamp, const char *tmpl, int32_t offset);

// The build time of index (0..9), or 0xFFFFFFFF for another index.
uint32_t gen_stamp_time(int32_t index);

// At most 256 characters of text into buffer (257 characters), trailing NULs
// and white space cut; buffer, or null for null text or text with nothing
// else.
char *gen_stamp_text(char *buffer, const char *text);

// ---- Banner -----------------------------------------------------------------
// Where the banner goes. print adds to length (and, except when counting,
// one to lines) and returns what it wrote.
struct version_writer {
    int32_t (*print)(version_writer *writer, const char *format, ...);
    int64_t length;
    int64_t lines;
    void *target;        // a FILE *, or the character buffer
    uint64_t capacity;   // size of the character buffer (0: not bounded here)
};
int32_t version_writer_stream(version_writer *writer, const char *format, ...);
int32_t version_writer_count(version_writer *writer, const char *format, ...);
// Writes at target + length, at most 800 characters (and never past the
// capacity).
int32_t version_writer_buffer(version_writer *writer, const char *format, ...);

// The banner, each line only when its text is present:
//   "<program>: " (no line of its own) and the notice line,
//   "Release: ", "Custom String: ", "Build Directory: ", "Revision: ",
//   "Revision Date: ", "Release Date: ".
void version_information(const char *program, version_writer *writer);
// To a stream; the number of lines to *lines when given.
void version_information_print(const char *program, FILE *stream, int32_t *lines);
// A new text of the whole banner (release through gen_free_hook).
char *version_information_string(const char *program, int32_t *lines);

// ---- Release and sequence numbers -------------------------------------------
// The major number; minor and patch through the pointers (may be null).
// A missing or unusable release text gives 7.0.0.
int32_t gen_release_numbers(int32_t *minor, int32_t *patch);
int32_t gen_release_major(void);
// "Version <release>" forms: the long form is the release text itself when
// there is one; the short one "V" and the rest of a text that begins with
// "Version ", else "V" and the numbers ("V7.0", "V2023.5.4").
const char *gen_version_string(bool short_form);
// The installation's sequence number: the first line of ".comp_sequence",
// else of ".sequence", in the site default configuration directory of
// install type 2; 149 when there is none or it is below 1.
int32_t gen_comp_sequence(void);
// 149 for "v50", 219 for "v54", 1000000 for anything else or null.
int32_t gen_default_sequence(const char *name);

// The rules above for a given release text: the numbers (false when the
// text gave none and 7.0.0 stands in), and the version text written to
// buffer (at least 128 characters), or the release text itself.
bool gen_parse_release_text(const char *text, int32_t *major, int32_t *minor,
                            int32_t *patch);
const char *gen_version_text_of(const char *release, bool short_form,
                                char *buffer);

#endif  // OSTRIX_BASE_GENVERSION_H
