// Archive member headers and long-name tables.
#include "objfile/ar_member.h"

#include <climits>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "base/genstr.h"
#include "platform/platfs.h"

namespace {

// Reads and writes the headers of archive members. On the reading side ar_next_member decodes one
// fixed-width text header per call into a single shared record, absorbs long-name tables as it
// meets them, and resolves later names through them. The form flags must be set before the first
// call, ar_reset drops the table between archives, and the caller moves the stream past each
// member's contents before asking for the next. The AIX functions use none of that state and
// follow offsets written in the headers. The writing side fills a blank local buffer field by
// field and sends it out in one piece.
enum TableKind { kNoTable, kArFilenames, kFilenames, kSlashSlash };

struct ReaderState {
    bool elf_archive = false;
    bool wide = false;
    bool exit_on_error = true;
    // Sized for the wide form and never NUL-terminated; the fields are read by position and width.
    char header[78];
    char elf_name[512 + 1];  // room for the terminator of a full name
    char short_name[17];
    // Owned here. The block has table_size + 1 bytes, so there is a byte past the last entry to
    // hold a NUL.
    char *table = nullptr;
    int64_t table_size = 0;
    TableKind table_kind = kNoTable;
    bool table_nul_terminated = false;
    // How many lines of a <filenames> table have been used up; FilenamesLine skips that many from
    // the start.
    int64_t filenames_line = -1;
    // Handed out by address, so each ar_next_member call overwrites the previous result. Its name
    // points into elf_name, short_name or the table and has no longer life than they do.
    ar_member member;
};

ReaderState state;

// Comes back to the caller when exit_on_error is off, so every use is followed by a return of null
// or false.
void Failed()
{
    if (state.exit_on_error)
        gen_exit_hook(1);
}

bool StartsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Replaces the long-name table by size bytes of the stream; false after a
// failure (reported).
bool ReadTable(FILE *f, const char *archive, int64_t size)
{
    // Member names handed out earlier may point into this block and end with it.
    gen_free_and_clear(&state.table);
    // Stays 0 until the new contents are complete. After a short read no offset passes the range
    // check in ar_next_member, even though the block exists.
    state.table_size = 0;
    // A size the archive cannot hold is a short read, found before the
    // block is allocated.
    if (size < 0 || static_cast<uint64_t>(size) > plat_stream_bytes_after(f, gen_ftell64(f))) {
        gen_error("error reading archive file '%s'", archive ? archive : "");
        Failed();
        return false;
    }
    // The extra byte takes the final NUL, and it makes a table of size 0 a real one-byte block
    // instead of a null pointer.
    state.table = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(size) + 1));
    if (!state.table)
        return false;
    if (size && std::fread(state.table, 1, static_cast<size_t>(size), f) !=
                    static_cast<size_t>(size)) {
        gen_error("error reading archive file '%s'", archive ? archive : "");
        Failed();
        return false;
    }
    state.table_size = size;
    state.table[size] = 0;
    return true;
}

// Whether the entries of an ARFILENAMES or "//" table end in NUL.
bool EntriesEndInNul()
{
    bool nul = false;
    // One '/' before a newline or NUL settles the matter at once, whatever came earlier. "a.obj"
    // NUL "b.obj" NUL gives true; "a.obj/" newline gives false, even with NUL padding after it,
    // and so does a table with no NUL after a name character. A '/' inside a path is followed by
    // another character and does not count.
    for (int64_t i = 1; i < state.table_size; ++i) {
        char c = state.table[i], before = state.table[i - 1];
        if ((c == 0 || c == '\n') && before == '/')
            return false;
        if (c == 0 && before != 0 && before != '\n' && before != '/')
            nul = true;
    }
    return nul;
}

// The 16-character name field without trailing blanks, a final '/' taken
// off into the slash flag.
const char *ShortName(const char *field)
{
    // "foo.obj/" and eight blanks: n falls from 16 to 8, the slash takes it to 7, and the result
    // is "foo.obj" with the flag set. Only one '/' is removed, and a blank field gives an empty
    // name.
    int n = 16;
    while (n > 0 && field[n - 1] == ' ')
        --n;
    if (n > 0 && field[n - 1] == '/') {
        --n;
        state.member.slash = true;
    }
    std::memcpy(state.short_name, field, static_cast<size_t>(n));
    state.short_name[n] = 0;
    return state.short_name;
}

// In a <filenames> archive: the next line of the table when it begins with
// the 15 characters of the short name.
const char *FilenamesLine(const char *name)
{
    const char *p = state.table;
    const char *end = state.table + state.table_size;
    if (p < end && *p == '\n')
        ++p;
    // Walks from the start of the table on each call. When the lines run out p stops at end, and
    // the short name is returned unchanged below.
    for (int64_t skip = 0; skip < state.filenames_line && p < end; ++skip) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        p = nl ? nl + 1 : end;
    }
    // Counted before the comparison, so a line is used up whether or not it matches. The table's
    // lines must therefore stand in the order of the members that ask for them.
    ++state.filenames_line;
    if (end - p >= 15 && std::strncmp(p, name, 15) == 0) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        size_t n = nl ? static_cast<size_t>(nl - p) : static_cast<size_t>(end - p);
        // The line, up to its NUL (a '/' before the newline became one).
        n = strnlen(p, n);
        // A line too long for the buffer leaves the member with its short name. elf_name is free
        // for this use because only archives of the other forms get here.
        if (n < sizeof state.elf_name) {
            std::memcpy(state.elf_name, p, n);
            state.elf_name[n] = 0;
            return state.elf_name;
        }
    }
    return name;
}

}  // namespace

void ar_set_forms(bool elf_archive, bool wide)
{
    state.elf_archive = elf_archive;
    state.wide = wide;
}

void ar_set_exit_on_error(bool on)
{
    state.exit_on_error = on;
}

// The form flags and the exit setting survive; they belong to their own setters.
void ar_reset(void)
{
    gen_free_and_clear(&state.table);
    state.table_size = 0;
    state.table_kind = kNoTable;
    state.table_nul_terminated = false;
    state.filenames_line = -1;
}

// Leading blanks and one sign are accepted, and reading stops at the first character that is no
// digit of the base, so the field needs no terminator. "644" with trailing blanks in base 8 gives
// 6*64 + 4*8 + 4 = 420; a blank field gives 0.
int64_t ar_number_field(const char *field, int width, int base)
{
    int64_t value = 0;
    int i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    bool negative = false;
    if (i < width && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';
    int digits = 0;
    for (; i < width && field[i] >= '0' && field[i] < '0' + base; ++i) {
        // Eight octal digits are at most 16777215, which fits the 32-bit mode; a ninth digit ends
        // the number.
        if (base == 8 && ++digits > 8)
            break;
        // Tested before the multiplication, so that value * base plus a digit of up to 9 cannot
        // overflow. The 20-character fields of the wide form are long enough to reach this.
        if (value > (INT64_MAX - 9) / base)
            break;  // out of range: the digits read so far
        value = value * base + (field[i] - '0');
    }
    return negative ? -value : value;
}

void *ar_read_exact(void *buffer, uint64_t size, uint64_t count, FILE *f, const char *archive)
{
    size_t got = std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count), f);
    if (got == count)
        return buffer;
    // Nothing read at end of file is the ordinary end of an archive and gives null without a
    // report. The calls in ar_next_member use a size of 1, so got counts bytes and even one byte
    // of a cut header is reported.
    if (got == 0 && feof(f))
        return nullptr;
    gen_error("error reading archive file '%s'", archive ? archive : "");
    Failed();
    return nullptr;
}

// Loops because long-name tables are consumed here and never returned; every other member, symbol
// tables included, ends the loop.
ar_member *ar_next_member(FILE *f, const char *archive)
{
    for (;;) {
        ar_member &m = state.member;
        // The one field that is only ever set to true further down, so it must be cleared for each
        // header.
        m.slash = false;
        const char *h = state.header;
        const char *name_field;
        if (state.elf_archive) {
            if (!ar_read_exact(state.elf_name, 1, 16, f, archive))
                return nullptr;
            size_t n = 16;
            // Captures n by reference, so the result follows the name as it grows.
            auto last_non_blank = [&]() {
                size_t k = n;
                while (k > 0 && state.elf_name[k - 1] == ' ')
                    --k;
                return k;
            };
            // The name ends at a '/' that is the last non-blank character read so far. A name of
            // 18 characters with its '/' takes 19: the first 16 bytes show no final slash, four
            // more do, and the loop stops at n = 20. The bound keeps the reads within 512 bytes.
            while (n + 4 <= 512 && (last_non_blank() == 0 ||
                                    state.elf_name[last_non_blank() - 1] != '/')) {
                if (!ar_read_exact(state.elf_name + n, 1, 4, f, archive))
                    return nullptr;
                n += 4;
            }
            size_t end = last_non_blank();
            // A name that is only "/" becomes empty here, which the symbol table test below relies
            // on.
            if (end > 0 && state.elf_name[end - 1] == '/')
                --end;
            // A name that fills the buffer without its '/' ends there too.
            state.elf_name[end] = 0;
            m.slash = true;
            // Placed at offset 16 so that the rest of the header lies where the common form has
            // it: 16 + 44 = 60.
            if (!ar_read_exact(state.header + 16, 1, 44, f, archive))
                return nullptr;
            name_field = state.elf_name;
        } else {
            if (!ar_read_exact(state.header, 1, state.wide ? 78 : 60, f, archive))
                return nullptr;
            name_field = h;
        }
        const int hsize = state.wide ? 78 : 60;
        // These two bytes close every header. A stream left at a wrong position is caught here,
        // before any field is taken for a size.
        if (h[hsize - 2] != '`' || h[hsize - 1] != '\n') {
            gen_error("Unexpected chars in archive file header '%s' at 0x%I64x '\\%03o' '\\%03o'",
                      archive ? archive : "", gen_ftell64(f), h[hsize - 2] & 0xFF,
                      h[hsize - 1] & 0xFF);
            Failed();
            return nullptr;
        }
        // The widths add up to the header size: 16 + 20 + 6 + 6 + 8 + 20 + 2 = 78 here, and 16 +
        // 12 + 6 + 6 + 8 + 10 + 2 = 60 in the common form.
        if (state.wide) {
            m.date = ar_number_field(h + 16, 20, 10);
            m.uid = static_cast<int32_t>(ar_number_field(h + 36, 6, 10));
            m.gid = static_cast<int32_t>(ar_number_field(h + 42, 6, 10));
            m.mode = static_cast<int32_t>(ar_number_field(h + 48, 8, 8));
            m.size = ar_number_field(h + 56, 20, 10);
        } else {
            m.date = ar_number_field(h + 16, 12, 10);
            m.uid = static_cast<int32_t>(ar_number_field(h + 28, 6, 10));
            m.gid = static_cast<int32_t>(ar_number_field(h + 34, 6, 10));
            m.mode = static_cast<int32_t>(ar_number_field(h + 40, 8, 8));
            m.size = ar_number_field(h + 48, 10, 10);
        }
        m.symbol_table = false;

        const bool slash_slash = StartsWith(name_field, "// ");
        const bool arfilenames = StartsWith(name_field, "ARFILENAMES/");
        const bool filenames = StartsWith(name_field, "<filenames>");
        if (slash_slash || arfilenames || filenames) {
            state.table_kind = filenames ? kFilenames : arfilenames ? kArFilenames : kSlashSlash;
            if (!ReadTable(f, archive, m.size))
                return nullptr;
            if (filenames) {
                // Only the '/' is replaced. The newline stays because FilenamesLine finds and
                // counts lines by it.
                for (int64_t i = 0; i + 1 < state.table_size; ++i) {
                    if (state.table[i] == '/' && state.table[i + 1] == '\n')
                        state.table[i] = 0;
                }
                state.filenames_line = 0;
                state.table_nul_terminated = false;
            } else {
                state.table_nul_terminated = EntriesEndInNul();
            }
            // Member contents are padded to an even length; without this step the next header
            // would be read one byte early.
            if (m.size & 1)
                getc(f);
            continue;
        }

        const char *name;
        if (StartsWith(name_field, "/ ") || StartsWith(name_field, "__________EL") ||
            StartsWith(name_field, "__.SYMDEF") || StartsWith(name_field, "________64EL") ||
            (state.elf_archive && name_field[0] == 0)) {
            m.symbol_table = true;
            if (state.elf_archive) {
                name = name_field;
            } else {
                // Unlike ShortName this keeps the trailing blanks and the '/', so the caller sees
                // the raw 16 characters.
                std::memcpy(state.short_name, name_field, 16);
                state.short_name[16] = 0;
                name = state.short_name;
            }
        } else {
            name = nullptr;
            // "/27" refers to offset 27 of the table. A blank in place of the '/' counts only
            // after an ARFILENAMES table.
            const bool reference =
                (name_field[0] == '/' || (name_field[0] == ' ' && state.table_kind == kArFilenames)) &&
                IsDigit(name_field[1]);
            if (reference && state.table) {
                // The limits keep the scan inside the source: 15 is what remains of the
                // 16-character field, and 1 + 511 stays within elf_name, where the NUL ends the
                // number earlier.
                int64_t offset = ar_number_field(name_field + 1, state.elf_archive ? 511 : 15, 10);
                // An offset outside the table leaves name null, so the reference text itself
                // becomes the name.
                if (offset >= 0 && offset < state.table_size) {
                    char *entry = state.table + offset;
                    // Entries that end in NUL are used as they are, so a '/' inside a path is
                    // kept. Others are cut in place: with "a.obj/", a newline and
                    // "longer_name.obj/", offset 7 yields "longer_name.obj" once its '/' has
                    // become NUL. A second reference to the same offset stops at that NUL and
                    // finds the same name.
                    if (!state.table_nul_terminated) {
                        char *p = entry;
                        char *last = state.table + state.table_size - 1;
                        while (p < last && *p != 0 && *p != '/' && *p != '\n')
                            ++p;
                        if (*p == '/')
                            m.slash = true;
                        if (*p == '/' || *p == '\n' || *p == 0)
                            *p = 0;
                        else
                            p[1] = 0;  // the table's last byte ends the entry
                    }
                    name = entry;
                }
            }
            if (!name) {
                if (state.elf_archive) {
                    name = name_field;
                } else {
                    name = ShortName(name_field);
                    // Only 15-character names that pass the suffix test ask for a line; shorter
                    // ones must not advance the line count.
                    if (state.table_kind == kFilenames && std::strlen(name) == 15 &&
                        gen_strsuffix(name, ".obj"))
                        name = FilenamesLine(name);
                }
            }
        }
        m.name = name;
        // The member is still returned, so the caller has to check the size before seeking or
        // allocating by it.
        if (m.size < 0)
            gen_warning("%s has negative size (%I64d)", name, m.size);
        return &m;
    }
}

// ---------------------------------------------------------------------------
// AIX small archives.

bool aix_read_file_header(FILE *f, aix_file_header *header)
{
    // After a failure the zeroed fields read as number 0, which aix_first_member takes for an
    // empty archive.
    if (std::fread(header, 1, sizeof *header, f) != sizeof *header) {
        std::memset(header, 0, sizeof *header);
        return false;
    }
    return true;
}

// Every failure clears the member header, so a following aix_next_member sees offset 0 and ends
// the chain.
char *aix_read_member(FILE *f, int64_t offset, aix_member_header *member)
{
    auto fail = [&]() -> char * {
        std::memset(member, 0, sizeof *member);
        return nullptr;
    };
    if (offset < 0 || gen_fseek64(f, offset, SEEK_SET) != 0)
        return fail();
    if (std::fread(member, 1, sizeof *member, f) != sizeof *member)
        return fail();
    const int64_t length = ar_number_field(member->ar_namlen, 4, 10);
    // The header holds the first two characters: a shorter length is no
    // header of this form.
    if (length < 2 ||
        static_cast<uint64_t>(length - 2) > plat_stream_bytes_after(f, gen_ftell64(f)))
        return fail();
    char *name = static_cast<char *>(gen_calloc_hook(1, static_cast<uint64_t>(length) + 1));
    if (!name)
        return fail();
    // The first two characters come with the fixed header; only length - 2 more are in the stream.
    name[0] = member->ar_name[0];
    name[1] = member->ar_name[1];
    if (length > 2 && std::fread(name + 2, 1, static_cast<size_t>(length - 2), f) !=
                          static_cast<size_t>(length - 2)) {
        gen_free_hook(name);
        return fail();
    }
    name[length] = 0;
    // Skips the byte that pads the name to an even length and the two-byte trailer. Length 5 skips
    // 3 bytes, length 6 skips 2.
    gen_fseek64(f, 2 + (length & 1), SEEK_CUR);
    return name;
}

char *aix_first_member(FILE *f, const aix_file_header *file, aix_member_header *member)
{
    if (ar_number_field(file->fl_lstmoff, 12, 10) == 0) {
        std::memset(member, 0, sizeof *member);
        return nullptr;
    }
    return aix_read_member(f, ar_number_field(file->fl_fstmoff, 12, 10), member);
}

char *aix_next_member(FILE *f, const aix_file_header *file, aix_member_header *member)
{
    // Taken before aix_read_member, which overwrites the same member header.
    int64_t next = ar_number_field(member->ar_nxtmem, 12, 10);
    // The chain ends at 0 or where the member table begins. The second test compares the 12
    // characters, not the numbers.
    if (next == 0 || std::memcmp(member->ar_nxtmem, file->fl_memoff, 12) == 0) {
        std::memset(member, 0, sizeof *member);
        return nullptr;
    }
    return aix_read_member(f, next, member);
}

int64_t aix_member_date(const aix_member_header *member)
{
    return ar_number_field(member->ar_date, 12, 10);
}

// ---------------------------------------------------------------------------
// Writing.

void ar_format_field(const char *member_name, char *field, int width, const char *format,
                     int32_t value, const char *field_name, bool check)
{
    if (check && value < 0) {
        gen_warning("%s: field %s is negative (%d) changed to 0.", member_name, field_name, value);
        value = 0;
    }
    // Exactly width bytes are copied, without a terminator, so the format has to pad to at least
    // that width: "%-6d" turns 501 into "501" and three blanks. The text must also fit the 64-byte
    // buffer.
    char text[64];
    gen_snprintf(text, sizeof text, format, value);
    std::memcpy(field, text, static_cast<size_t>(width));
}

void ar_format_field64(const char *member_name, char *field, int width, const char *format,
                       int64_t value, const char *field_name, bool check)
{
    if (check && value < 0) {
        gen_warning("%s: field %s is negative (%I64d) changed to 0.", member_name, field_name,
                    value);
        value = 0;
    }
    char text[64];
    gen_snprintf(text, sizeof text, format, value);
    std::memcpy(field, text, static_cast<size_t>(width));
}

namespace {

// The 16-character name field of a header being written.
void NameField(char *field, const char *archive, const char *name)
{
    size_t n = std::strlen(name);
    if (n >= 16)
        gen_error("Name '%s' in archive '%s' exceeds 16 character limit. Truncated.", name,
                  archive ? archive : "");
    char text[20];
    std::memset(text, ' ', sizeof text);
    size_t k = n < 16 ? n : 16;
    std::memcpy(text, name, k);
    // Adds the closing '/' where there is room: "foo.obj" becomes "foo.obj/" and eight blanks.
    // "//" and references such as "/27" are left alone, as a second slash would change their
    // meaning.
    if (name[0] != '/' && k < 16)
        text[k] = '/';
    std::memcpy(field, text, 16);
}

}  // namespace

void ar_write_member_header(FILE *f, const char *archive, const ar_member *m, const char *name)
{
    char h[61];
    std::memset(h, ' ', sizeof h);
    NameField(h, archive, name);
    // The long-name table's own header keeps these fields blank; the reader takes blanks as 0.
    if (std::strcmp(name, "//") != 0) {
        ar_format_field(name, h + 16, 12, "%-12d", static_cast<int32_t>(m->date), "time", true);
        ar_format_field(name, h + 28, 6, "%-6d", m->uid, "uid", true);
        ar_format_field(name, h + 34, 6, "%-6d", m->gid, "gid", true);
        ar_format_field(name, h + 40, 8, "%-8o", m->mode, "mode", true);
    }
    // Must come before the cast to 32 bits below, which would otherwise change the size.
    if (m->size > INT32_MAX || m->size < INT32_MIN) {
        gen_fatal(1, "Size of archive member (%I64d bytes) Exceeds implementation limit of 2 GB.",
                  m->size);
        return;
    }
    // Unchecked, so a negative size is written as it is instead of becoming 0.
    ar_format_field(name, h + 48, 10, "%-10d", static_cast<int32_t>(m->size), "size", false);
    h[58] = '`';
    h[59] = '\n';
    gen_safe_fwrite(archive, h, 1, 60, f);
}

void ar_write_member_header64(FILE *f, const char *archive, const ar_member *m, const char *name)
{
    char h[79];
    std::memset(h, ' ', sizeof h);
    NameField(h, archive, name);
    if (std::strcmp(name, "//") != 0) {
        ar_format_field64(name, h + 16, 20, "%-20I64d", m->date, "time", true);
        ar_format_field(name, h + 36, 6, "%-6d", m->uid, "uid", true);
        ar_format_field(name, h + 42, 6, "%-6d", m->gid, "gid", true);
        ar_format_field(name, h + 48, 8, "%-8o", m->mode, "mode", true);
    }
    // Twenty columns hold every int64_t, sign included, so this form needs no size limit.
    ar_format_field64(name, h + 56, 20, "%-20I64d", m->size, "size", false);
    h[76] = '`';
    h[77] = '\n';
    gen_safe_fwrite(archive, h, 1, 78, f);
}

void ar_write_long_name_table(FILE *f, const char *archive, const ar_long_name_table *table,
                              uint32_t flags)
{
    if (!table || !table->data || table->size <= 0)
        return;
    ar_member m = {};
    // Rounds up to a multiple of four: 30 becomes 32 and two NULs follow the data. The header
    // carries the padded size, which is even, so no further pad byte is due.
    m.size = (table->size + 3) & ~int64_t(3);
    if (flags & 1) {
        ar_write_member_header64(f, archive, &m, "//");
    } else {
        if (m.size > INT32_MAX) {
            gen_fatal(1, "Size of string table (%I64d bytes) exceeds 2 GB implementation limit.",
                      m.size);
            return;
        }
        ar_write_member_header(f, archive, &m, "//");
    }
    gen_safe_fwrite64(archive, table->data, 1, table->size, f);
    for (int64_t i = table->size; i < m.size; ++i)
        putc(0, f);
}

// Adding this up over all names gives the size of the table that ar_append_long_name fills; the 2
// is for '/' and newline. A name of 14 characters takes nothing, one of 15 takes 17.
int64_t ar_long_name_length(const char *name)
{
    int64_t n = static_cast<int64_t>(std::strlen(name));
    return n < 15 ? 0 : n + 2;
}

// Needs room for the name and two more bytes. No NUL is written, so the next entry starts at the
// returned position.
char *ar_append_long_name(char *destination, const char *name)
{
    size_t n = std::strlen(name);
    std::memcpy(destination, name, n);
    destination[n] = '/';
    destination[n + 1] = '\n';
    return destination + n + 2;
}

int64_t ar_find_long_name(const char *name, ar_long_name_table *table)
{
    if (!table || !table->data || table->size <= 0)
        return -1;
    char *data = table->data;
    int64_t at = 0;
    while (at < table->size) {
        int64_t end = at;
        while (end < table->size && data[end] != 0 && data[end] != '/' && data[end] != '\n')
            ++end;
        if (end < table->size) {
            char saved = data[end];
            // A NUL is put over the terminator just for the comparison and taken back on a
            // mismatch. The table must therefore be writable, and a match changes it.
            data[end] = 0;
            if (gen_strequal(data + at, name))
                return at;
            data[end] = saved;
        } else {
            // The last entry, without a terminator inside the table.
            size_t n = static_cast<size_t>(end - at);
            // The lengths must agree first, or an entry that is only the beginning of name would
            // match. No NUL is placed, since the byte after the table may not belong to it.
            if (std::strlen(name) == n && gen_strncaseequal(data + at, name, n))
                return at;
        }
        // "/" followed by a newline is one terminator.
        if (end + 1 < table->size && data[end] == '/' && data[end + 1] == '\n')
            ++end;
        at = end + 1;
    }
    return -1;
}

// The buffer must have at least 24 bytes. The result can be passed as the name to the header
// writers, which add no '/' to it.
char *ar_long_name_reference(char *buffer, int64_t offset)
{
    gen_snprintf(buffer, 24, "/%I64d", offset);
    return buffer;
}
