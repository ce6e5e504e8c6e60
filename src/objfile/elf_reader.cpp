// The ELF reader: opening, sections and segments, positioning, reading,
// the diagnostic dump and the reader's own diagnostics.
#include "objfile/elf_reader.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "base/genviewpath.h"
#include "objfile/genelf_io.h"
#include "utility/ut_ptrtable.h"

namespace {

// A failed check is reported with severity 0, so elf_reader_diagnostic also calls the exit hook.
void Assertion(bool holds, int line, const char *condition)
{
    if (!holds)
        elf_reader_diagnostic(true, 0, "elf_reader.cpp:%d: Assertion failure (%s)", line,
                              condition);
}
// The condition is evaluated in every build, and switch_to_handle depends on that: it passes seeks
// that must take place. Don't turn this into a macro that can compile to nothing.
#define READER_ASSERT(cond) Assertion((cond), __LINE__, #cond)

}  // namespace

// ---------------------------------------------------------------------------
// Diagnostics.

void elf_reader_diagnostic(bool internal, int32_t severity, const char *format, ...)
{
    // Severity 2 is silent, 1 is a warning, and 0 reports and then calls the exit hook. The
    // internal flag raises the message level but doesn't decide whether the program ends.
    if (severity == 2)
        return;
    char text[256];
    // The buffer holds the format, not the finished message, so only the format's length matters.
    // Up to 255 characters fit with the terminator. The 16-character prefix is added below 200,
    // and longer internal formats go without it.
    size_t length = std::strlen(format);
    if (length > 255)
        std::strcpy(text, "Error message too long!");
    else if (internal && length < 200)
        gen_snprintf(text, sizeof text, "Internal error: %s", format);
    else
        std::memcpy(text, format, length + 1);
    // Output already printed should appear before the message.
    std::fflush(stdout);
    uint32_t level = internal ? GEN_MSG_DISASTER : severity == 1 ? GEN_MSG_WARNING : GEN_MSG_ERROR;
    va_list ap;
    va_start(ap, format);
    gen_message_hook(level, text, ap);
    va_end(ap);
    if (severity == 0)
        gen_exit_hook(1);
}

// This is the constructor's default for the error_text pointer, through which report_last_error
// gets its wording. The texts are literals and must not be freed.
const char *elf_reader_error_text(int32_t code)
{
    switch (code) {
    case ELF_READER_OK:
        return "No error in ELF reader";
    case ELF_READER_CANNOT_OPEN:
        return "Cannot open file";
    case ELF_READER_NOT_ELF:
        return "Not a valid ELF file";
    default:
        return "Invalid error code";
    }
}

void elf_reader_report_error(const char *file_name, const char *text)
{
    // The text goes through "%s" so that a percent sign in it isn't taken as a conversion.
    if (file_name)
        gen_message(GEN_MSG_ERROR, "%s: %s", file_name, text);
    else
        gen_message(GEN_MSG_ERROR, "%s", text);
}

// Clears the code after printing it, so one error isn't reported twice.
void elf_reader::report_last_error()
{
    elf_reader_report_error(filename, error_text(last_error));
    last_error = ELF_READER_OK;
}

// ---------------------------------------------------------------------------
// Positions and pointer tables.

const char *elf_position_text(elf_position p)
{
    // The result is a static buffer that the next call overwrites, so two positions can't be shown
    // in one print call. The short form below has a buffer of its own.
    static char text[80];
    // Section -1 marks a position given as a plain file offset.
    if (p.section == -1)
        gen_snprintf(text, sizeof text, "NoSec:0x%I64x", p.offset);
    else
        gen_snprintf(text, sizeof text, "SecOff:%d:0x%I64x", p.section, p.offset);
    return text;
}

const char *elf_position_short_text(elf_position p)
{
    static char text[80];
    if (p.section == -1)
        gen_snprintf(text, sizeof text, "0x%I64x", p.offset);
    else
        gen_snprintf(text, sizeof text, "%d:0x%I64x", p.section, p.offset);
    return text;
}

void elf_ptr_array::append(void *p)
{
    // The count goes up first, so the array grows only when the new entry wouldn't fit: the 1st
    // entry allocates 16 slots, the 17th makes it 32. Growing may move data, so pointers into it
    // don't survive an append.
    ++count;
    if (count > capacity) {
        capacity = capacity == 0 ? 16 : capacity * 2;
        data = static_cast<void **>(gen_realloc_array(data, capacity, sizeof(void *)));
    }
    data[count - 1] = p;
}

// Frees the table alone, not the records its entries point to, and leaves it empty and ready for
// use again.
void elf_ptr_array::destroy()
{
    gen_free_hook(data);
    data = nullptr;
    count = 0;
    capacity = 0;
}

// ---------------------------------------------------------------------------
// Opening and destruction.

elf_reader::elf_reader() : error_text(elf_reader_error_text) {}

elf_reader::~elf_reader()
{
    // In one-handle mode the other slots hold copies of the same stream, and closing them would
    // close it more than once. Slot 0 is handled apart because it may belong to the caller.
    if (!only_one_handle) {
        for (int32_t i = 1; i < max_handles; ++i) {
            if (handles[i])
                gen_fclose(handles[i]);
        }
    }
    if (owns_stream && handles[0])
        gen_fclose(handles[0]);
    gen_free_hook(header);
    gen_free_hook(filename);
    gen_free_hook(program_headers);
    gen_free_hook(section_headers);
    gen_free_hook(section_names);
    delete symbol_table;
    // These tables point into the header arrays freed above. That is harmless because destroy()
    // doesn't follow the entries.
    section_address_table.destroy();
    pheader_offset_table.destroy();
}

// Deletes the reader but leaves its streams, headers, names and symbol table alive. The caller
// must have copied the pointers it wants beforehand and then owns them. Only the two lookup tables
// are still freed.
void elf_reader::detach_and_delete()
{
    filename = nullptr;
    stream = nullptr;
    header = nullptr;
    program_headers = nullptr;
    section_headers = nullptr;
    section_names = nullptr;
    symbol_table = nullptr;
    for (FILE *&h : handles)
        h = nullptr;
    owns_stream = false;
    delete this;
}

// With a null error_code a failure is printed; otherwise the code is stored and nothing is printed
// here. The stream is handed on as owned, so a failed open closes it too.
elf_reader *elf_reader_open(const char *file_name, int32_t *error_code)
{
    FILE *f = gen_vp_fopen(file_name, "rb");
    if (!f) {
        if (error_code)
            *error_code = ELF_READER_CANNOT_OPEN;
        else
            elf_reader_report_error(file_name, elf_reader_error_text(ELF_READER_CANNOT_OPEN));
        return nullptr;
    }
    return elf_reader_open_stream(f, error_code, file_name, true);
}

elf_reader *elf_reader_open_stream(FILE *stream, int32_t *error_code, const char *file_name,
                                   bool owns_stream)
{
    elf_reader *r = new elf_reader();
    // The ELF image starts wherever the stream stands, which need not be the start of the file.
    // Offsets in its headers count from this base.
    const int64_t base = gen_ftell64(stream);
    // The name is copied because switch_to_handle may need it later to open the file again.
    if (file_name) {
        size_t n = std::strlen(file_name) + 1;
        r->filename = static_cast<char *>(gen_memdup(file_name, n));
    }
    r->stream = stream;
    r->handles[0] = stream;
    r->owns_stream = owns_stream;
    r->current_handle = 0;
    if (error_code)
        *error_code = ELF_READER_OK;

    // Deleting the half-built reader frees what has been read so far and closes the stream only if
    // the reader owns it. A stream lent by the caller stays open.
    auto fail = [&]() -> elf_reader * {
        if (error_code)
            *error_code = ELF_READER_NOT_ELF;
        else
            elf_reader_report_error(file_name, elf_reader_error_text(ELF_READER_NOT_ELF));
        delete r;
        return nullptr;
    };
    if (!genelf_is_elf(stream, file_name))
        return fail();
    r->elf_class = GetElfClass(stream, base, file_name);
    gen_safe_fseek64(file_name, stream, base, SEEK_SET);
    r->header = genelf_readXheader(stream, base, nullptr, r->elf_class);
    // Only a caller that set the library's status cell gets here after a
    // failed read: the file is then not one this reader can walk.
    if (!r->header)
        return fail();
    const ElfXHeader &h = *r->header;
    r->big_endian = h.e_ident[EI_DATA] == ELFDATA2MSB;
    r->relocatable = h.e_type == 1 || h.e_type == 7;
    // Sets values that depend on the machine; machines not listed keep the reader's defaults. For
    // 118 a code address counts 2 bytes, so a section of 0x100 bytes covers 0x80 addresses, and
    // address lookup takes in code sections only.
    switch (h.e_machine) {
    case 40:
        r->pc_relative_type = 3;
        break;
    case 4:
    case 52:
        r->pc_relative_type = 4;
        break;
    case 183:
        r->pc_relative_type = 261;
        break;
    case 118:
        r->code_address_unit = 2;
        r->code_sections_only = true;
        break;
    default:
        break;
    }
    if (h.e_phnum != 0) {
        r->program_headers = genelf_readprogheaders(
            stream, nullptr, h.e_phnum, static_cast<uint64_t>(base) + h.e_phoff, h.e_phentsize,
            r->elf_class);
        if (!r->program_headers)
            return fail();
    }
    gen_safe_fseek64(file_name, stream, base, SEEK_SET);
    uint32_t count = genelf_read_shdrs_and_shstrtab(stream, &r->section_headers, &r->section_names);
    // No sections is an error only when the header claims some. A file that has none, such as a
    // fully stripped one, still opens.
    if (count == 0 && h.e_shnum != 0 && h.e_shoff != 0)
        return fail();
    // Keeps the header's count in step with the missing table for code that reads e_shnum
    // directly.
    if (count == 0)
        r->header->e_shnum = 0;
    // From here on sh_offset is a position in the whole file: with base 0x200, a stored 0x40
    // becomes 0x240. Seeking relies on this and doesn't add the base again.
    for (uint32_t i = 0; i < count; ++i)
        r->section_headers[i].sh_offset += static_cast<uint64_t>(base);
    r->symbol_table = new elf_symbol_table(r);
    // Puts the stream back at the start of the image and sets curr_position to match.
    r->seek_to_file_offset(static_cast<uint64_t>(base));
    return r;
}

// ---------------------------------------------------------------------------
// File properties and sections.

uint32_t elf_reader::section_count() const
{
    // Gives 0 when either table is absent, so loops bounded by this count need no null checks of
    // their own.
    return header && section_headers ? header->e_shnum : 0;
}

const Elf64_Shdr *elf_reader::section(int32_t index) const
{
    // Negative indexes are valid input: -1, the mark for no section, gives null.
    if (index < 0 || static_cast<uint32_t>(index) >= section_count())
        return nullptr;
    return &section_headers[index];
}

const char *elf_reader::section_name(int32_t index) const
{
    const Elf64_Shdr *s = section(index);
    // The index of the name table comes from the file and is checked before it is used to find
    // that table's size.
    if (!s || !section_names || header->e_shstrndx >= section_count())
        return nullptr;
    uint64_t size = section_headers[header->e_shstrndx].sh_size;
    if (s->sh_name >= size)
        return nullptr;
    const char *name = section_names + s->sh_name;
    // A name must end inside its table.
    return std::memchr(name, 0, size - s->sh_name) ? name : nullptr;
}

bool elf_reader::is_relocatable() const
{
    return header && (header->e_type == 1 || header->e_type == 7);
}

bool elf_reader::is_executable() const
{
    return header && (header->e_type == 2 || header->e_type == 8);
}

const char *elf_reader::file_type_name() const
{
    if (is_executable())
        return "executable";
    if (is_relocatable())
        return "relocatable";
    if (header && header->e_type == 3)
        return "shared library";
    return "<<unknown elf type>>";
}

// Returns the first match and skips sections without a usable name. When nothing matches,
// *index_out keeps its old value.
const Elf64_Shdr *elf_reader::find_section(const char *name, int32_t *index_out) const
{
    for (uint32_t i = 0; i < section_count(); ++i) {
        const char *n = section_name(static_cast<int32_t>(i));
        if (n && name && std::strcmp(n, name) == 0) {
            if (index_out)
                *index_out = static_cast<int32_t>(i);
            return &section_headers[i];
        }
    }
    return nullptr;
}

// Tells how many bytes one address step covers. Sizes in bytes must be divided by it before they
// are compared with address differences.
int32_t elf_reader::address_unit(uint64_t flags) const
{
    if ((flags & SHF_EXECINSTR) || (header && header->e_machine == 118 && (flags & SHF_ALLOC)))
        return code_address_unit;
    return data_address_unit;
}

void elf_reader::build_section_address_table(section_filter filter)
{
    READER_ASSERT(section_address_table.empty());
    // Set before the early returns, so that a table that ends up empty isn't built again on every
    // lookup.
    section_table_built = true;
    // Sections of a relocatable file have no final addresses yet, so the table stays empty and
    // lookups find nothing.
    if (is_relocatable())
        return;
    for (uint32_t i = 1; i < section_count(); ++i) {
        Elf64_Shdr *s = &section_headers[i];
        if (s->sh_size == 0 || !(s->sh_flags & SHF_ALLOC))
            continue;
        if (filter && !filter(s))
            continue;
        if (code_sections_only && !(s->sh_flags & SHF_EXECINSTR))
            continue;
        section_address_table.append(s);
    }
    auto **table = reinterpret_cast<Elf64_Shdr **>(section_address_table.data);
    int32_t n = section_address_table.count;
    // The overlap scan and the binary search both need ascending sh_addr, which lies at byte 16 of
    // an Elf64_Shdr.
    if (n >= 2)
        SortPointersByKey16(table, table + n);
    if (n == 0)
        return;
    int32_t removed = 0;
    Elf64_Shdr *ref = table[0];
    for (int32_t i = 1; i < n; ++i) {
        Elf64_Shdr *s = table[i];
        uint64_t extent = ref->sh_size / static_cast<uint64_t>(address_unit(ref->sh_flags));
        // Compares each section with the last one kept; sorted addresses keep the subtraction from
        // wrapping. After a section at 0x1000 that covers 0x200 addresses, one at 0x1100 is
        // dropped and one at 0x1200 is kept and becomes the new reference.
        if (s->sh_addr - ref->sh_addr < extent) {
            const char *name = section_name(static_cast<int32_t>(s - section_headers));
            const char *ref_name = section_name(static_cast<int32_t>(ref - section_headers));
            elf_reader_diagnostic(false, 1, "Section `%s' will be ignored because it overlaps `%s'",
                                  name ? name : "", ref_name ? ref_name : "");
            // This changes the reader's own section header, so the section also looks empty to
            // later users of section(). The highest address sends it to the end in the second
            // sort, where lowering the count cuts it off.
            s->sh_addr = ~0ull;
            s->sh_size = 0;
            ++removed;
        } else {
            ref = s;
        }
    }
    if (removed) {
        SortPointersByKey16(table, table + n);
        section_address_table.count -= removed;
    }
}

void elf_reader::build_pheader_offset_table()
{
    READER_ASSERT(pheader_offset_table.empty());
    segment_table_built = true;
    for (uint32_t i = 0; header && program_headers && i < header->e_phnum; ++i) {
        Elf64_Phdr *p = &program_headers[i];
        // Type 1 is a loadable segment. Those without bytes in the file or without memory are left
        // out.
        if (p->p_type == 1 && p->p_filesz != 0 && p->p_memsz != 0)
            pheader_offset_table.append(p);
    }
    auto **table = reinterpret_cast<Elf64_Phdr **>(pheader_offset_table.data);
    // The search needs ascending p_offset, which lies at byte 8 of an Elf64_Phdr.
    if (pheader_offset_table.count >= 2)
        SortPointersByKey8(table, table + pheader_offset_table.count);
}

template <typename Record, typename Start, typename Extent>
int32_t elf_reader::search_table(elf_ptr_array &table, uint64_t value, Start start, Extent extent)
{
    // The table must be sorted by start. The result is an index into the table, or -1 when no
    // entry holds the value.
    if (table.count == 0)
        return -1;
    Record **data = reinterpret_cast<Record **>(table.data);
    int32_t i = -1;
    // Binary search: the first entry whose start equals value, else the
    // last one whose start is below it.
    int32_t lo = 0, hi = table.count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (start(data[mid]) <= value) {
            i = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (i < 0)
        return -1;
    while (i > 0 && start(data[i - 1]) == start(data[i]))
        --i;  // the first of entries with equal starts
    // Tries the entries that share the nearest start, since the first may be too short. With
    // starts 0x100, 0x200, 0x200 and extents 0x50, 0x10, 0x80, value 0x240 fails entry 1 and
    // returns 2; value 0x180 returns -1.
    for (;;) {
        if (value - start(data[i]) < extent(data[i]))
            return i;
        if (i + 1 >= table.count || start(data[i + 1]) > value)
            return -1;
        ++i;
    }
}

int32_t elf_reader::section_at_address(uint64_t address)
{
    // The first lookup builds the table without a filter. A caller that wants one must call
    // build_section_address_table before any lookup.
    if (!section_table_built)
        build_section_address_table(nullptr);
    int32_t i = search_table<Elf64_Shdr>(
        section_address_table, address, [](const Elf64_Shdr *s) { return s->sh_addr; },
        [this](const Elf64_Shdr *s) {
            return s->sh_size / static_cast<uint64_t>(address_unit(s->sh_flags));
        });
    if (i < 0)
        return -1;
    // Table entries point into section_headers, so the pointer difference is the section's index
    // in the file.
    return static_cast<int32_t>(static_cast<Elf64_Shdr *>(section_address_table.data[i]) -
                                section_headers);
}

const Elf64_Phdr *elf_reader::segment_at_offset(uint64_t file_offset)
{
    if (!segment_table_built)
        build_pheader_offset_table();
    int32_t i = search_table<Elf64_Phdr>(
        pheader_offset_table, file_offset, [](const Elf64_Phdr *p) { return p->p_offset; },
        [](const Elf64_Phdr *p) { return p->p_memsz; });
    return i < 0 ? nullptr : static_cast<const Elf64_Phdr *>(pheader_offset_table.data[i]);
}

// ---------------------------------------------------------------------------
// Positioning and reading.

bool elf_reader::seek_to_position(int32_t section_index, uint64_t offset)
{
    // The file seek takes a signed offset, so anything with the top bit set is refused before the
    // stream moves.
    if (static_cast<int64_t>(offset) < 0)
        return false;
    uint64_t at;
    if (section_index == -1) {
        at = offset;
    } else {
        const Elf64_Shdr *s = section(section_index);
        // An offset equal to the size is allowed: it is the position just after the last byte.
        if (!s || offset > s->sh_size)
            return false;
        at = s->sh_offset + offset;
    }
    gen_safe_fseek64(nullptr, stream, static_cast<int64_t>(at), SEEK_SET);
    // The stream and curr_position must move together, because later reads only add to the stored
    // offset. Code that moves the stream directly has to restore this match.
    curr_position = {section_index, offset};
    return true;
}

bool elf_reader::seek_to_file_offset(uint64_t offset)
{
    gen_safe_fseek64(nullptr, stream, static_cast<int64_t>(offset), SEEK_SET);
    // The current section is tried first, so a move inside it keeps the section even if another
    // one covers the same bytes.
    if (const Elf64_Shdr *s = section(curr_position.section)) {
        if (offset - s->sh_offset < s->sh_size && offset >= s->sh_offset) {
            curr_position.offset = offset - s->sh_offset;
            return true;
        }
    }
    for (uint32_t i = 0; i < section_count(); ++i) {
        const Elf64_Shdr &s = section_headers[i];
        // NOBITS sections take up no file space, so their offset and size say nothing about which
        // bytes are theirs.
        if ((s.sh_type & 0xF) != SHT_NOBITS && s.sh_offset <= offset &&
            offset - s.sh_offset < s.sh_size) {
            curr_position = {static_cast<int32_t>(i), offset - s.sh_offset};
            return true;
        }
    }
    // The seek has still been done: false means only that no section holds the offset, and the
    // position is kept as a plain file offset.
    curr_position = {-1, offset};
    return false;
}

// Each handle number stands for an independent reading position. Normally each has its own stream;
// in one-handle mode they share one stream, and switching means seeking.
void elf_reader::switch_to_handle(int32_t number)
{
    READER_ASSERT(number >= 0 && number < max_handles);
    READER_ASSERT(filename != nullptr || only_one_handle);
    if (number < 0 || number >= max_handles)
        return;
    saved_positions[current_handle] = curr_position;
    if (handles[number]) {
        curr_position = saved_positions[number];
        // The shared stream stands where the previous handle left it, so it must be moved.
        // Separate streams have kept their own place.
        if (only_one_handle)
            READER_ASSERT(seek_to_position(curr_position));
        else
            stream = handles[number];
    } else {
        curr_position = {-1, 0};
        if (only_one_handle) {
            READER_ASSERT(seek_to_position(curr_position));
            handles[number] = stream;
        } else {
            // A second stream on the same file needs the stored name. If it can't be opened, the
            // severity 0 diagnostic calls the exit hook.
            FILE *f = gen_vp_fopen(filename, "rb");
            if (!f)
                elf_reader_diagnostic(true, 0,
                                      "elf_reader::switch_to_handle: cannot open `%s': %s",
                                      filename, std::strerror(errno));
            handles[number] = f;
            stream = f;
        }
    }
    current_handle = number;
}

uint64_t elf_reader::read_bytes(uint64_t count, void *buffer)
{
    if (count == 0)
        return 0;
    int64_t got = gen_safe_fread64(nullptr, buffer, 1, static_cast<int64_t>(count), stream);
    if (got < 0)
        got = 0;
    // A partly filled read is reported, while one that gets nothing, as at the end of the file, is
    // silent. Callers must compare the returned count, since reading isn't stopped at the end of
    // the section either.
    if (static_cast<uint64_t>(got) < count && got != 0)
        gen_perror("Error reading from file");
    curr_position.offset += static_cast<uint64_t>(got);
    return static_cast<uint64_t>(got);
}

uint32_t elf_reader::read_u24()
{
    // Zeroed first, so bytes missing at the end of the file count as 0. The bytes 01 02 03 give
    // 0x010203 in a big-endian file and 0x030201 in a little-endian one.
    uint8_t b[3] = {};
    read_bytes(3, b);
    if (big_endian)
        return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    return uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

void elf_reader::align_to(uint32_t n)
{
    if (n == 0)
        return;
    // Aligns the offset within the section, not the one in the file: from offset 5 with n = 4,
    // three bytes are read and dropped. The end of the file stops it early.
    while (curr_position.offset % n != 0) {
        if (getc(stream) == EOF)
            break;
        ++curr_position.offset;
    }
}

// Returns the full length of the string even when the buffer is too small, so a result of size or
// more means it was cut. With size 4, "abcdef" stores "abc", returns 6 and leaves the stream after
// the terminator. Size 0 stores nothing and only measures.
uint64_t elf_reader::read_string(char *buffer, uint64_t size)
{
    uint64_t length = 0;
    bool ended = false;
    while (size != 0 && length + 1 < size) {
        int c = getc(stream);
        if (c == EOF) {
            ended = true;
            break;
        }
        ++curr_position.offset;
        if (c == 0) {
            ended = true;
            break;
        }
        buffer[length++] = static_cast<char>(c);
    }
    if (size != 0)
        buffer[length] = 0;
    // Also reached when the text fits exactly: the terminator is still unread, and the loop takes
    // it without adding to the length.
    if (!ended) {
        // Cut: the rest of the string is read and dropped, not past the
        // end of the section.
        const Elf64_Shdr *s = section(curr_position.section);
        for (;;) {
            if (s && curr_position.offset >= s->sh_size)
                break;
            int c = getc(stream);
            if (c == EOF)
                break;
            ++curr_position.offset;
            if (c == 0)
                break;
            ++length;
        }
    }
    return length;
}

void elf_reader::dump()
{
    const uint64_t file_offset = static_cast<uint64_t>(gen_ftell64(stream));
    const uint64_t p = curr_position.offset;
    const Elf64_Shdr *s = section(curr_position.section);
    std::printf("Elf reader at %p reading \"%s\":\n", static_cast<void *>(this),
                filename ? filename : "unknown filename");
    std::printf("  File offset:     0x%" PRIx64 "\n", file_offset);
    if (s) {
        const char *name = section_name(curr_position.section);
        std::printf("  Section offset:  Section %d (%s), offset 0x%" PRIx64 "\n",
                    curr_position.section, name ? name : "", p);
    }
    // Without a current section the bytes are shown by file offset, up to
    // the end of the file.
    const uint64_t region_start = s ? s->sh_offset : 0;
    const uint64_t region_size =
        s ? s->sh_size : file_offset + genelf_internal::BytesAfter(stream, file_offset);
    // Lines are aligned to 16 bytes of the file, not of the section. At section offset 0x30 and
    // file offset 0x1038, c is 8 and the dump starts at section offset 0x18, file offset 0x1020:
    // one full line before the current one.
    const uint64_t c = file_offset % 16;
    uint64_t offset;
    int blank;
    if (c + 16 <= p) {
        offset = p - c - 16;
        blank = 0;
    } else {
        offset = 0;
        // Too close to the start for a line before: the dump begins at offset 0, and the columns
        // before the section's first byte are left blank. With p = 4 and c = 12, 8 cells are
        // skipped.
        blank = static_cast<int>((c - p) % 16 + 16) % 16;
    }
    gen_safe_fseek64(nullptr, stream, static_cast<int64_t>(region_start + offset), SEEK_SET);
    for (;;) {
        const uint64_t line_first = offset;
        std::printf("%08" PRIx64 ": %06" PRIx64 ": ", region_start + offset, offset);
        for (int i = 0; i < blank; ++i)
            std::printf("%s", (i & 1) ? "   " : "  ");
        uint8_t bytes[16];
        int cells = 0;
        for (int i = blank; i < 16; ++i) {
            int ch = getc(stream);
            if (ch == EOF)
                break;
            bytes[cells++] = static_cast<uint8_t>(ch);
            std::printf("%02x%s", ch, (i & 1) ? " " : "");
        }
        // Reading up to the end of the file sets the stream's end mark, which mustn't outlast the
        // dump.
        clearerr(stream);
        std::printf(" ");
        for (int i = 0; i < blank; ++i)
            std::printf(" ");
        for (int i = 0; i < cells; ++i)
            std::printf("%c", bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
        std::printf("\n");
        offset += static_cast<uint64_t>(cells);
        if (line_first <= p && p < line_first + static_cast<uint64_t>(cells)) {
            int k = static_cast<int>(p - line_first) + blank;
            // Puts one caret under the byte's hex digits and one under its character. The two
            // offsets take 18 columns, each byte 2 and each pair a space, so k = 5 gives columns
            // 30 and 64, counted from 0.
            std::printf("%*s^%*s^\n", 18 + 2 * k + k / 2, "", 40 - k - k / 2, "");
        }
        const bool full = cells == 16 - blank;
        blank = 0;
        // Stops after a short line, at the end of the region, or once 64 bytes from the current
        // position on have been shown.
        if (!full || offset >= region_size || offset >= p + 64)
            break;
    }
    std::printf("\n\n");
    // Returns the stream to where it stood before the dump.
    seek_to_file_offset(file_offset);
}
