/*
 * Reads the text and build times held in the stamp areas of the program and turns them into a
 * banner, release numbers and version strings. For the banner, each stamp is picked by selector,
 * trimmed into a local buffer and handed to a version_writer, whose print function prints, counts
 * or stores it. The string form runs the same banner twice, first to measure and then to fill, so
 * both passes must yield the same text. Release numbers, version strings and the sequence number
 * stay in module variables after the first request, so stamps must be filled in before then.
 */
#include "base/genversion.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "base/genalloc.h"
#include "base/genctype.h"
#include "base/genexit.h"
#include "base/genfilekind.h"
#include "base/genformat.h"
#include "base/geninstall.h"
#include "base/gennumber.h"
#include "base/genout.h"
#include "base/genstr.h"

namespace {

const char kMarker[] = "@(#)";
// The holder named in the release stamp: exactly 20 characters, so that the
// release text starts at offset 26.
const char kHolder[] = "Ostrix Project Group";
static_assert(sizeof kHolder - 1 + 2 + 4 == GEN_RELEASE_TEXT_OFFSET);

// A stamp area: marker, body, blanks, and a NUL in the last character.
constexpr gen_stamp_area make_area(const char *marker, const char *first,
                                   const char *second)
{
    gen_stamp_area a{};
    int n = 0;
    for (const char *parts[] = {marker, first, second}; const char *p : parts) {
        // Text that does not fit is cut after 383 characters, which keeps index 383 free for the
        // NUL.
        for (; *p && n < GEN_STAMP_SIZE - 1; ++p)
            a.text[n++] = *p;
    }
    // Blanks, not NULs, fill the rest, because gen_stamp_if_set compares an area with a template
    // that is padded the same way.
    while (n < GEN_STAMP_SIZE - 1)
        a.text[n++] = ' ';
    a.text[GEN_STAMP_SIZE - 1] = '\0';
    return a;
}

// What the program says of itself with the banner.
const char kNotice[] = "Copyright (c) Ostrix Project Group. All rights reserved.\n";

const char kDefaultSequenceName[] = "v50";

// Zero means not parsed yet. The parser puts 7 in place of a major of 0, so a major above 0 shows
// that all three are filled.
int32_t release_major = 0;
int32_t release_minor = 0;
int32_t release_patch = 0;
// -1 means not determined yet; gen_comp_sequence stores only values of 1 or more.
int32_t comp_sequence = -1;
// Room for composed texts. The long form needs its buffer only when the release text is blank,
// since otherwise the stamp itself is handed back.
char version_long[128];
char version_short[128];
const char *version_long_text = nullptr;
const char *version_short_text = nullptr;

void parse_release_numbers(void)
{
    if (release_major > 0)
        return;
    // Selector 2 ignores the template, so an unstamped program parses its built-in "Version 7.0"
    // and gets 7, 0 and 0.
    gen_parse_release_text(gen_release_stamp(2), &release_major, &release_minor,
                           &release_patch);
}

bool is_blank_text(const char *text)
{
    // An empty text runs through without a mismatch and so counts as blank.
    for (; *text; ++text) {
        if (*text != ' ' && *text != '\t')
            return false;
    }
    return true;
}

// The date lines: asctime's text of the local time, without the line break
// that asctime puts at its end (the format brings its own).
void print_date(version_writer *writer, const char *label, int32_t index)
{
    uint32_t seconds = gen_stamp_time(index);
    if (seconds == 0)
        return;
    time_t t = static_cast<time_t>(seconds);
    struct tm local;
    char text[64];
    // If either conversion fails, the line is left out rather than printed with a label and no
    // date.
    if (!localtime_r(&t, &local) || !asctime_r(&local, text))
        return;
    size_t len = strlen(text);
    if (len && text[len - 1] == '\n')
        text[len - 1] = '\0';
    writer->print(writer, "%s%s\n", label, text);
}

}  // namespace

// The build times start as zeros, so the banner has no date lines until the table is stamped.
gen_release_block gen_release_area = {
    {}, make_area(kMarker, kHolder, ", Version 7.0")};
gen_stamp_area gen_custom_stamp_area =
    make_area(kMarker, "[Customer version stamp space]", "");
gen_stamp_area gen_directory_stamp_area = make_area(kMarker, "[Directory]", "");
gen_stamp_area gen_revision_stamp_area = make_area(kMarker, "[VCInfo]", "");
// Templates are made without the marker, so template character i stands against stamp character i
// + 4.
const gen_stamp_area gen_release_template =
    make_area("", kHolder, ", Version 7.0");
const gen_stamp_area gen_custom_template =
    make_area("", "[Customer version stamp space]", "");
const gen_stamp_area gen_directory_template = make_area("", "[Directory]", "");
const gen_stamp_area gen_revision_template = make_area("", "[VCInfo]", "");

// ---- Stamps -------------------------------------------------------------------

const char *gen_stamp_if_set(const char *stamp, const char *tmpl, int32_t offset)
{
    if (!stamp || !tmpl)
        return nullptr;
    const int32_t marker = GEN_STAMP_TEXT_OFFSET;
    // i runs from 0 to 378, so the highest stamp index read is 382 and the closing NUL at 383 is
    // left out of the comparison.
    for (int32_t i = 0; i + marker <= GEN_STAMP_SIZE - 2; ++i) {
        char s = stamp[i + marker];
        if (s == tmpl[i]) {
            if (s == '\0')
                return nullptr;
            continue;
        }
        // The first differing character decides: a path written over "[Directory]" already differs
        // at i = 0, where the template has '['.
        if (s != '\0')
            return stamp + offset;
        // The stamp ended before the template. A placeholder written back without its padding
        // leaves only blanks here and is still unfilled. An emptied stamp counts as filled in, but
        // gen_stamp_text then drops it, so the banner shows no line.
        for (const char *rest = tmpl + i; *rest; ++rest) {
            if (*rest != ' ')
                return stamp + offset;
        }
        return nullptr;
    }
    return nullptr;
}

const char *gen_release_stamp(int32_t selector)
{
    const char *stamp = gen_release_area.stamp.text;
    switch (selector) {
    case 1: return stamp + GEN_STAMP_TEXT_OFFSET;
    case 2: return stamp + GEN_RELEASE_TEXT_OFFSET;
    case 3:
        return gen_stamp_if_set(stamp, gen_release_template.text,
                                GEN_RELEASE_TEXT_OFFSET);
    default: return stamp;
    }
}

namespace {

const char *plain_stamp(const gen_stamp_area &area, const gen_stamp_area &tmpl,
                        int32_t selector)
{
    // Selector 2 has no case of its own here and yields the whole area with its marker, unlike in
    // gen_release_stamp.
    switch (selector) {
    case 1: return area.text + GEN_STAMP_TEXT_OFFSET;
    case 3: return gen_stamp_if_set(area.text, tmpl.text, GEN_STAMP_TEXT_OFFSET);
    default: return area.text;
    }
}

}  // namespace

const char *gen_custom_stamp(int32_t selector)
{
    return plain_stamp(gen_custom_stamp_area, gen_custom_template, selector);
}

const char *gen_directory_stamp(int32_t selector)
{
    return plain_stamp(gen_directory_stamp_area, gen_directory_template, selector);
}

const char *gen_revision_stamp(int32_t selector)
{
    return plain_stamp(gen_revision_stamp_area, gen_revision_template, selector);
}

uint32_t gen_stamp_time(int32_t index)
{
    if (index < 0 || index >= GEN_BUILD_TIME_COUNT)
        return 0xFFFFFFFFu;
    // The entries are stored in reverse: index 0 lies at byte 36, index 6 at byte 12 and index 9
    // at byte 0.
    const uint8_t *p = gen_release_area.build_times +
                       (4 * GEN_BUILD_TIME_COUNT - 4 * (index + 1));
    // Each byte is widened to unsigned before the shift; a plain int shifted by 24 could run into
    // the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

char *gen_stamp_text(char *buffer, const char *text)
{
    if (!text || !buffer)
        return nullptr;
    // The limit of 256 leaves the last of the buffer's 257 bytes for the NUL.
    size_t len = strnlen(text, 256);
    memcpy(buffer, text, len);
    buffer[len] = '\0';
    // This cuts the blank padding of a stamp, so an area of blanks shrinks to length 0 and yields
    // null.
    while (len > 0 && (buffer[len - 1] == '\0' ||
                       gen_isspace(static_cast<unsigned char>(buffer[len - 1]))))
        buffer[--len] = '\0';
    return len ? buffer : nullptr;
}

// ---- Banner -------------------------------------------------------------------

int32_t version_writer_stream(version_writer *writer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t n = gen_vfprintf(static_cast<FILE *>(writer->target), format, ap);
    va_end(ap);
    // A negative result reports an error and must not reduce the running length.
    if (n > 0)
        writer->length += n;
    // One line is counted per call whatever the text holds, so a caller that prints part of a line
    // has to take one off again.
    writer->lines += 1;
    return n;
}

int32_t version_writer_count(version_writer *writer, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t n = gen_vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n > 0)
        writer->length += n;
    return n;
}

int32_t version_writer_buffer(version_writer *writer, const char *format, ...)
{
    // The room includes the NUL, so one call stores at most 799 characters.
    size_t room = 800;
    if (writer->capacity) {
        uint64_t left = writer->capacity > static_cast<uint64_t>(writer->length)
                            ? writer->capacity - static_cast<uint64_t>(writer->length)
                            : 0;
        if (left < room)
            room = static_cast<size_t>(left);
    }
    char *at = static_cast<char *>(writer->target) + writer->length;
    va_list ap;
    va_start(ap, format);
    // With no room left, nothing is written, but the call still returns the length the text would
    // have had.
    int32_t n = gen_vsnprintf(room ? at : nullptr, room, format, ap);
    va_end(ap);
    // What did not fit was not written; count only what was.
    if (n > 0)
        writer->length += static_cast<size_t>(n) < room ? n : (room ? room - 1 : 0);
    writer->lines += 1;
    return n;
}

void version_information(const char *program, version_writer *writer)
{
    char buffer[257];
    if (program) {
        writer->print(writer, "%s: ", program);
        // The prefix shares its line with the notice, so the line that print counted for it is
        // taken back. The counting writer ends below zero this way, but its line count is not
        // used.
        writer->lines -= 1;
    }
    writer->print(writer, "%s", kNotice);
    // One buffer serves every text in turn, so each must be printed before the next is fetched.
    const char *text = gen_stamp_text(buffer, gen_release_stamp(2));
    if (text)
        writer->print(writer, "Release: %s\n", text);
    if ((text = gen_stamp_text(buffer, gen_custom_stamp(3))))
        writer->print(writer, "Custom String: %s\n", text);
    if ((text = gen_stamp_text(buffer, gen_directory_stamp(3))))
        writer->print(writer, "Build Directory: %s\n", text);
    if ((text = gen_stamp_text(buffer, gen_revision_stamp(3))))
        writer->print(writer, "Revision: %s\n", text);
    print_date(writer, "Revision Date: ", GEN_BUILD_TIME_REVISION);
    print_date(writer, "Release Date: ", GEN_BUILD_TIME_RELEASE);
}

void version_information_print(const char *program, FILE *stream, int32_t *lines)
{
    version_writer writer = {version_writer_stream, 0, 0, stream, 0};
    version_information(program, &writer);
    if (lines)
        *lines = static_cast<int32_t>(writer.lines);
}

char *version_information_string(const char *program, int32_t *lines)
{
    version_writer counter = {version_writer_count, 0, 0, nullptr, 0};
    version_information(program, &counter);
    // One byte more than counted, so that the final NUL fits and the last write is not cut.
    uint64_t size = static_cast<uint64_t>(counter.length) + 1;
    char *text = static_cast<char *>(gen_calloc_hook(size, 1));
    version_writer filler = {version_writer_buffer, 0, 0, text, size};
    version_information(program, &filler);
    // Both passes must see the same stamps and program name; a difference would mean a cut or
    // shifted text.
    GEN_ASSERT(filler.length == counter.length, "version_information_string error");
    if (lines)
        *lines = static_cast<int32_t>(filler.lines);
    return text;
}

// ---- Release and sequence numbers ---------------------------------------------

bool gen_parse_release_text(const char *text, int32_t *major, int32_t *minor,
                            int32_t *patch)
{
    int32_t ma = 7, mi = 0, pa = 0;
    bool ok = false;
    const char *p = text;
    // Everything before the first digit is skipped: "ostrix v2023.5.4" starts at "2023" and gives
    // 2023, 5 and 4.
    while (p && *p && !(*p >= '0' && *p <= '9'))
        ++p;
    if (p && *p) {
        char *end = nullptr;
        ma = gen_strtol_int(p, &end, 0);
        // A major of 0 is refused before minor and patch are read, so "0.3" gives 7.0.0 and false.
        if (ma == 0) {
            ma = 7;
        } else {
            ok = true;
            if (end && *end == '.') {
                mi = gen_strtol_int(end + 1, &end, 0);
                if (end && *end == '.') {
                    pa = gen_strtol_int(end + 1, &end, 0);
                    // Only the patch is reset when negative; major and minor keep their parsed
                    // values although the result is false.
                    if (pa < 0) {
                        pa = 0;
                        ok = false;
                    }
                }
            }
        }
    }
    if (major)
        *major = ma;
    if (minor)
        *minor = mi;
    if (patch)
        *patch = pa;
    return ok;
}

int32_t gen_release_numbers(int32_t *minor, int32_t *patch)
{
    parse_release_numbers();
    if (minor)
        *minor = release_minor;
    if (patch)
        *patch = release_patch;
    return release_major;
}

int32_t gen_release_major(void)
{
    parse_release_numbers();
    return release_major;
}

const char *gen_version_text_of(const char *release, bool short_form, char *buffer)
{
    bool usable = release && !is_blank_text(release);
    // The long form is the caller's own pointer with any padding still on it, and buffer stays
    // untouched.
    if (usable && !short_form)
        return release;
    if (usable && gen_strncasecmp(release, "Version ", 8) == 0) {
        // The precision caps the copy at 120 characters, which with "V" and the NUL stays within
        // 128. The padded "Version 7.0" becomes "V7.0" once its blanks are cut below.
        gen_snprintf(buffer, 128, "V%-0.120s", release + 8);
        size_t len = strlen(buffer);
        while (len > 1 && (buffer[len - 1] == ' ' || buffer[len - 1] == '\t'))
            buffer[--len] = '\0';
        return buffer;
    }
    int32_t major, minor, patch;
    gen_parse_release_text(release, &major, &minor, &patch);
    const char *prefix = short_form ? "V" : "Version ";
    // A patch of 0 is left out, so 7.0.0 reads "V7.0" while 2023.5.4 keeps all three numbers.
    if (patch != 0)
        gen_snprintf(buffer, 128, "%s%d.%d.%d", prefix, major, minor, patch);
    else
        gen_snprintf(buffer, 128, "%s%d.%d", prefix, major, minor);
    return buffer;
}

const char *gen_version_string(bool short_form)
{
    // The reference selects which of the two caches is tested and filled, so the forms never
    // overwrite each other.
    const char *&text = short_form ? version_short_text : version_long_text;
    if (!text)
        text = gen_version_text_of(gen_release_stamp(2), short_form,
                                   short_form ? version_short : version_long);
    return text;
}

int32_t gen_comp_sequence(void)
{
    if (comp_sequence != -1)
        return comp_sequence;
    // Without the directory there is nothing to read: a bare name would be
    // looked for in the current directory.
    const char *dir = gen_getsitedefaultconfigdir(2);
    char *line = nullptr;
    if (dir) {
        line = gen_read_first_line_in(dir, ".comp_sequence", nullptr, nullptr);
        if (!line)
            line = gen_read_first_line_in(dir, ".sequence", nullptr, nullptr);
    }
    int32_t value = line ? gen_strtol_int(line, nullptr, 10) : 0;
    gen_free_hook(line);
    // An absent file, an unreadable number and a value below 1 all end here, so -1 is never cached
    // and the files are looked up only once.
    if (value < 1)
        value = gen_default_sequence(kDefaultSequenceName);
    comp_sequence = value;
    return comp_sequence;
}

int32_t gen_default_sequence(const char *name)
{
    if (name && strcmp(name, "v50") == 0)
        return 149;
    if (name && strcmp(name, "v54") == 0)
        return 219;
    return 1000000;
}
