// The ELF reader's symbols, relocations and locations: the symbol tables,
// addresses of positions and symbols, conversions between positions and
// locations, relocation tables, the symbol containers and their lookups,
// and the take-over of a second file's symbols.
#include <cstring>

#include "base/genalloc.h"
#include "objfile/elf_reader.h"
#include "objfile/genelf_io.h"

namespace {

// The whole contents of a section, NUL-terminated after its size, or null
// with *size_out 0 when the file does not hold it.
char *ReadStringTable(elf_reader *r, int32_t index, uint64_t *size_out)
{
    *size_out = 0;
    const Elf64_Shdr *s = r->section(index);
    // A section of the no-bits type takes up no bytes in the file whatever its size says, so there
    // is nothing to read. Only the low four bits of the type are compared.
    if (!s || s->sh_size == 0 || (s->sh_type & 0xF) == SHT_NOBITS)
        return nullptr;
    // A size the file cannot hold is refused before anything is allocated.
    if (s->sh_size > genelf_internal::BytesAfter(r->stream, s->sh_offset)) {
        elf_reader_diagnostic(false, 1, "%s: string table of section %d lies outside the file",
                              r->filename ? r->filename : "", index);
        return nullptr;
    }
    // The spare byte stays zero and ends the last string even when the section itself does not.
    // elf_symbol_table::replace relies on it when it copies one byte more than the table size.
    char *table = static_cast<char *>(gen_calloc_hook(1, s->sh_size + 1));
    if (!table)
        return nullptr;
    // The reader's position is put back afterwards, so loading a table does not disturb whoever is
    // reading. The size handed out is the number of bytes actually read, which keeps name lookups
    // inside the filled part after a short read.
    elf_position saved = r->curr_position;
    r->seek_to_position(index, 0);
    uint64_t got = r->read_bytes(s->sh_size, table);
    r->seek_to_position(saved);
    *size_out = got;
    return table;
}

// The first section of a type; its symbols and linked string table.
void LoadSymbols(elf_reader *r, uint32_t type, int32_t *count, ElfXSym **symbols,
                 uint64_t *strings_size, char **strings)
{
    int32_t index = -1;
    // The first section of the wanted type wins; later ones are not looked at.
    for (uint32_t i = 0; i < r->section_count(); ++i) {
        if (r->section_headers[i].sh_type == type) {
            index = static_cast<int32_t>(i);
            break;
        }
    }
    // Without such a section the outputs keep the empty values the table was constructed with.
    // Only a missing static table is worth a note, since many files have no dynamic one.
    if (index < 0) {
        if (type == SHT_SYMTAB)
            elf_reader_diagnostic(false, 2, "Unable to find symbol table");
        return;
    }
    const Elf64_Shdr &s = r->section_headers[index];
    // Saved before the symbols are read because that read works on the stream directly and does
    // not go through curr_position. The seek at the end brings the two back into agreement.
    elf_position saved = r->curr_position;
    uint64_t n = 0;
    const int64_t base = 0;  // section offsets are already absolute
    *symbols = genelf_read_xsymbols(r->filename, r->stream, base, nullptr, r->header,
                                    r->section_headers, static_cast<uint32_t>(index),
                                    r->elf_class, &n);
    // Count and pointer must agree: no array means no symbols. A count that does not fit in 31
    // bits is also stored as 0, while the array stays owned by the table and is released with it.
    if (!*symbols)
        n = 0;
    *count = n > 0x7FFFFFFF ? 0 : static_cast<int32_t>(n);
    // Severity 0 ends the process, so the link is a valid section index by the time the string
    // table is read.
    if (s.sh_link >= r->section_count())
        elf_reader_diagnostic(false, 0, "Invalid link to symbol table string table");
    *strings = ReadStringTable(r, static_cast<int32_t>(s.sh_link), strings_size);
    r->seek_to_position(saved);
}

// Gives a pointer into the table, not a copy, so the name lives only as long as the symbol table.
// Null stands for a missing record or table, an offset outside the table, or a name with no
// terminator.
const char *NameIn(const char *table, uint64_t size, const ElfXSym *record)
{
    if (!record || !table)
        return nullptr;
    // An offset of 2^31 or more turns negative here and is refused by the next test. With a table
    // of 10 bytes, offset 7 is accepted and leaves 3 bytes in which the terminator must be found.
    int32_t at = static_cast<int32_t>(record->st_name);
    if (at < 0 || static_cast<uint64_t>(at) >= size)
        return nullptr;
    // A name must end inside its table.
    return std::memchr(table + at, 0, size - static_cast<uint64_t>(at)) ? table + at : nullptr;
}

bool GlobalOrWeak(const ElfXSym &s)
{
    // The high four bits of st_info are the binding, 1 for global and 2 for weak. For example,
    // 0x12 has binding 1 and passes, while 0x02 is local and does not.
    return (s.st_info >> 4) == 1 || (s.st_info >> 4) == 2;
}

// Both containers store bare pointers into the symbol and string tables, so they must not be used
// after the reader's symbol table is gone. A symbol without a usable name can still enter the set,
// but not the map.
void Collect(elf_name_map *names, elf_symbol_set *set, const ElfXSym *s, const char *name)
{
    if (names && name)
        names->insertMulti(name, s);
    if (set)
        set->insertMulti(s);
}

}  // namespace

// Keys are compared by their text, so a caller's own string finds a name stored as a pointer into
// a string table.
bool elf_name_less::operator()(const char *a, const char *b) const
{
    return std::strcmp(a, b) < 0;
}

// ---------------------------------------------------------------------------
// Symbol table.

elf_symbol_table::elf_symbol_table(elf_reader *r) : reader(r)
{
    // A null reader gives an empty table, ready to be filled by replace.
    if (!r)
        return;
    LoadSymbols(r, SHT_SYMTAB, &symbol_count, &symbols, &string_table_size, &string_table);
    LoadSymbols(r, SHT_DYNSYM, &dynamic_symbol_count, &dynamic_symbols,
                &dynamic_string_table_size, &dynamic_string_table);
}

// The four buffers belong to the table; the reader it points to does not.
elf_symbol_table::~elf_symbol_table()
{
    gen_free_hook(string_table);
    gen_free_hook(dynamic_string_table);
    gen_free_hook(symbols);
    gen_free_hook(dynamic_symbols);
}

// Only the static symbols and their strings are taken over; the dynamic ones stay as they were
// loaded from this table's own file.
void elf_symbol_table::replace(const elf_symbol_table &other)
{
    // Records already handed out would dangle if a filled table were replaced, so this ends the
    // process.
    if (symbol_count != 0)
        elf_reader_diagnostic(true, 0, "Tried to replace a non-empty symbol table");
    // A count of 0 does not prove that the buffers are null: a string table may have been loaded
    // without symbols, for instance. They are released before the pointers are overwritten.
    gen_free_and_clear(&symbols);
    gen_free_and_clear(&string_table);
    // Copies, so that each reader releases only what it owns.
    symbol_count = other.symbol_count;
    symbols = other.symbols ? static_cast<ElfXSym *>(gen_memdup(
                                  other.symbols, sizeof(ElfXSym) * uint64_t(other.symbol_count)))
                            : nullptr;
    string_table_size = other.string_table_size;
    string_table = other.string_table
                       ? static_cast<char *>(gen_memdup(other.string_table, string_table_size + 1))
                       : nullptr;
    // If there was nothing to copy or the copy failed, the count drops to 0 so that loops over the
    // symbols never touch a null array.
    if (!symbols)
        symbol_count = 0;
}

// The record returned belongs to the symbol table. Only static symbols are numbered here, which is
// also what elf_location::symbol refers to.
const ElfXSym *elf_reader::symbol_at(int32_t index) const
{
    if (!symbol_table || index < 0 || index >= symbol_table->symbol_count)
        return nullptr;
    return &symbol_table->symbols[index];
}

int32_t elf_reader::symbol_index(const ElfXSym *record) const
{
    if (!symbol_table || !record || !symbol_table->symbols)
        return -1;
    const ElfXSym *first = symbol_table->symbols;
    // A record from the dynamic table or from another reader lies outside this array and has no
    // index.
    if (record < first || record >= first + symbol_table->symbol_count)
        return -1;
    return static_cast<int32_t>(record - first);
}

const char *elf_reader::symbol_name(const ElfXSym *record) const
{
    return symbol_table
               ? NameIn(symbol_table->string_table, symbol_table->string_table_size, record)
               : nullptr;
}

// A dynamic record must be named through this method and a static one through symbol_name, because
// st_name is an offset into a different string table for each.
const char *elf_reader::dynamic_symbol_name(const ElfXSym *record) const
{
    return symbol_table ? NameIn(symbol_table->dynamic_string_table,
                                 symbol_table->dynamic_string_table_size, record)
                        : nullptr;
}

// ---------------------------------------------------------------------------
// Addresses.

uint64_t elf_reader::segment_adjustment(const Elf64_Shdr *s)
{
    // The segment is found by the section's file offset. The difference may wrap below zero and
    // still add up correctly: with p_paddr 0x1000 and p_vaddr 0x8000, a section at 0x8100 loads at
    // 0x1100. A section in no segment is not shifted.
    const Elf64_Phdr *p = segment_at_offset(s->sh_offset);
    return p ? p->p_paddr - p->p_vaddr : 0;
}

// Gives 0 when the section does not exist, which a caller cannot tell from a real address 0.
uint64_t elf_reader::position_address(elf_position p) const
{
    const Elf64_Shdr *s = section(p.section);
    return s ? s->sh_addr + p.offset : 0;
}

uint64_t elf_reader::position_load_address(elf_position p)
{
    // Load addresses differ from ordinary ones only when the reader was told to use physical
    // addresses.
    if (!physical_addresses)
        return position_address(p);
    const Elf64_Shdr *s = section(p.section);
    return s ? s->sh_addr + p.offset + segment_adjustment(s) : 0;
}

uint64_t elf_reader::symbol_address(const ElfXSym *record, uint64_t offset) const
{
    if (!record)
        return 0;
    // In a linked file st_value is already an address. In a relocatable file it is an offset in
    // the symbol's section, so the section's address has to be added.
    if (!is_relocatable())
        return record->st_value + offset;
    const Elf64_Shdr *s = section(static_cast<int32_t>(record->st_shndx));
    return s ? s->sh_addr + record->st_value + offset : 0;
}

uint64_t elf_reader::symbol_load_address(const ElfXSym *record, uint64_t offset)
{
    if (!physical_addresses)
        return symbol_address(record, offset);
    if (!record)
        return 0;
    if (!is_relocatable())
        return record->st_value + offset;
    const Elf64_Shdr *s = section(static_cast<int32_t>(record->st_shndx));
    return s ? s->sh_addr + record->st_value + offset + segment_adjustment(s) : 0;
}

// ---------------------------------------------------------------------------
// Positions and locations.

bool elf_reader::position_from_symbol(elf_position *out, const ElfXSym *record,
                                      uint64_t offset) const
{
    *out = {-1, offset};
    // An index above 0x7FFFFFFF would become negative as a signed section number, where -1 already
    // means no section. On every failure the output holds section -1 and the bare offset.
    if (!record || record->st_shndx > 0x7FFFFFFFu)
        return false;
    const int32_t index = static_cast<int32_t>(record->st_shndx);
    const Elf64_Shdr *s = section(index);
    if (!s)
        return false;
    // Both file kinds are brought to an offset in the section. With sh_addr 0x1000 and offset 4, a
    // linked symbol at 0x1010 gives 0x14; in a relocatable file a symbol value of 0x10 gives 0x14
    // as well.
    uint64_t in_section = offset + record->st_value - (is_relocatable() ? 0 : s->sh_addr);
    // A result before the section start shows up as negative. The offset just past the last byte
    // is accepted, so a symbol that marks the end of a section still resolves.
    if (static_cast<int64_t>(in_section) < 0 || in_section > s->sh_size)
        return false;
    *out = {index, in_section};
    return true;
}

bool elf_reader::position_from_address(elf_position *out, uint64_t address, int32_t section_index)
{
    *out = {-1, address};
    // Section -1 asks for a search by address; any other value restricts the answer to that
    // section.
    const bool given = section_index != -1;
    if (!given)
        section_index = section_at_address(address);
    const Elf64_Shdr *s = section(section_index);
    // An address below the section start must be refused here, since the subtraction that follows
    // would wrap.
    if (!s || s->sh_addr > address)
        return false;
    // Addresses count units while offsets count bytes. With a unit of 2 and a section at 0x100,
    // address 0x104 is byte offset 8.
    uint64_t offset = (address - s->sh_addr) * static_cast<uint64_t>(address_unit(s->sh_flags));
    // The address just past the end is accepted only when the caller named the section. Without
    // that it does not belong to the section found.
    if (offset > s->sh_size || (offset == s->sh_size && !given))
        return false;
    *out = {section_index, offset};
    return true;
}

bool elf_reader::resolve_location(elf_position *out, elf_location location, int32_t section_index)
{
    // An absolute address goes through the section search; a symbol carries its own section and
    // needs none.
    if (location.symbol == -1)
        return position_from_address(out, location.value, section_index);
    *out = {-1, location.value};
    const ElfXSym *s = symbol_at(location.symbol);
    if (!s)
        return false;
    // A caller that names a section gets only symbols defined in it; -1 accepts whichever section
    // the symbol has.
    if (section_index != -1 && s->st_shndx != static_cast<uint32_t>(section_index))
        return false;
    return position_from_symbol(out, s, location.value);
}

bool elf_reader::resolve_location_in_section(elf_position *out, elf_location location,
                                             const char *name)
{
    int32_t index = -1;
    // An unknown section name is a failure and does not fall back to a search through all
    // sections.
    if (!find_section(name, &index)) {
        *out = {-1, location.value};
        return false;
    }
    return resolve_location(out, location, index);
}

bool elf_reader::location_of_symbol(elf_location *out, const ElfXSym *record,
                                     bool as_address) const
{
    // The address form always succeeds, even for a null record, which gives address 0. The symbol
    // form fails for a record outside the static table; its output then reads like absolute
    // address 0, so the result has to be checked.
    if (as_address) {
        *out = {-1, symbol_address(record, 0)};
        return true;
    }
    *out = {symbol_index(record), 0};
    return out->symbol >= 0;
}

// For a symbol the answer is its section index as recorded, without a check that such a section
// exists. For an absolute address the section is searched for. The output is left alone on
// failure.
bool elf_reader::location_section(int32_t *out, elf_location location)
{
    if (location.symbol != -1) {
        const ElfXSym *s = symbol_at(location.symbol);
        if (!s)
            return false;
        *out = static_cast<int32_t>(s->st_shndx);
        return true;
    }
    elf_position p;
    if (!position_from_address(&p, location.value, -1))
        return false;
    *out = p.section;
    return true;
}

bool elf_reader::location_offset(uint64_t *out, elf_location location, int32_t section_index)
{
    elf_position p;
    if (!resolve_location(&p, location, section_index))
        return false;
    *out = p.offset;
    return true;
}

// Unlike location_offset, this refuses absolute addresses and does not check the result against
// the section's size, so the offset may lie outside the section.
bool elf_reader::symbol_location_offset(uint64_t *out, elf_location location,
                                        int32_t section_index) const
{
    if (location.symbol == -1)
        return false;
    const ElfXSym *s = symbol_at(location.symbol);
    if (!s || (section_index != -1 && s->st_shndx != static_cast<uint32_t>(section_index)))
        return false;
    const Elf64_Shdr *h = section(static_cast<int32_t>(s->st_shndx));
    if (!h || s->st_shndx > 0x7FFFFFFFu)
        return false;
    *out = location.value + s->st_value - (is_relocatable() ? 0 : h->sh_addr);
    return true;
}

bool elf_reader::location_difference(int64_t *out, elf_location a, elf_location b) const
{
    // Two symbols in one section are subtracted directly, since the section's address would cancel
    // out. For values 0x40 plus 8 and 0x10 plus 0 the difference is 0x38. Symbols in different
    // sections have no difference here.
    if (a.symbol != -1 && b.symbol != -1) {
        const ElfXSym *sa = symbol_at(a.symbol);
        const ElfXSym *sb = symbol_at(b.symbol);
        if (!sa || !sb || sa->st_shndx != sb->st_shndx)
            return false;
        *out = static_cast<int64_t>((sa->st_value + a.value) - (sb->st_value + b.value));
        return true;
    }
    // At least one side is an absolute address at this point, so both are compared as addresses,
    // and the call succeeds.
    auto address = [this](elf_location l) {
        return l.symbol == -1 ? l.value : symbol_address(symbol_at(l.symbol), l.value);
    };
    // A missing symbol counts as address 0, its offset dropped with it.
    auto address_of = [&](elf_location l) {
        return l.symbol != -1 && !symbol_at(l.symbol) ? 0 : address(l);
    };
    *out = static_cast<int64_t>(address_of(a) - address_of(b));
    return true;
}

bool elf_reader::seek_to_symbol(const ElfXSym *record, uint64_t offset)
{
    elf_position p;
    return position_from_symbol(&p, record, offset) && seek_to_position(p);
}

// ---------------------------------------------------------------------------
// Relocations.

bool elf_relocation_table::load(int32_t target)
{
    // Set before the search, so it names the requested section even when no relocations are found
    // or they are refused.
    target_section = target;
    int32_t index = -1;
    bool rela = false;
    for (uint32_t i = 0; i < reader->section_count(); ++i) {
        const Elf64_Shdr &s = reader->section_headers[i];
        // Type 4 entries carry an explicit addend and type 9 entries do not; sh_info holds the
        // index of the section they apply to. The first match of either type is used.
        if (s.sh_info == static_cast<uint32_t>(target) && (s.sh_type == 4 || s.sh_type == 9)) {
            index = static_cast<int32_t>(i);
            rela = s.sh_type == 4;
            break;
        }
    }
    if (index < 0)
        return false;
    const Elf64_Shdr &s = reader->section_headers[index];
    const bool wide = reader->elf_class == 64;
    // Entries consist of two or three fields of 8 bytes in a 64-bit file and of 4 bytes otherwise:
    // 24 or 16 bytes against 12 or 8. Bytes left over at the end that do not fill an entry are
    // ignored by the division below.
    const uint64_t entsize = rela ? (wide ? 24 : 12) : (wide ? 16 : 8);
    const uint64_t count = s.sh_size / entsize;
    // Entries the file does not hold would be read as end-of-file bytes and
    // would each take a node: refused.
    if (!genelf_internal::TableFits(reader->stream, s.sh_offset, count, entsize))
        return false;
    elf_position saved = reader->curr_position;
    reader->seek_to_position(index, 0);
    FILE *f = reader->stream;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t offset, info;
        int64_t addend = 0;
        if (wide) {
            offset = genelf_read_u64(f);
            info = genelf_read_u64(f);
            if (rela)
                addend = static_cast<int64_t>(genelf_read_u64(f));
        } else {
            offset = genelf_read_u32(f);
            uint32_t narrow = genelf_read_u32(f);
            // The 32-bit form packs the symbol above an 8-bit type. It is widened to the 64-bit
            // layout so that lookup needs one decoding: 0x502 becomes symbol 5 in the high half
            // and type 2 in the low half.
            info = uint64_t(narrow >> 8) << 32 | (narrow & 0xFF);
            if (rela)
                addend = static_cast<int32_t>(genelf_read_u32(f));
        }
        // The field readers move the stream only, so the reader's own offset is advanced by hand
        // to match.
        reader->curr_position.offset += entsize;
        // Entries are added to whatever the map already holds, so each target section needs a
        // table of its own.
        map.insert(offset, {info, addend});
    }
    has_addends = rela && !reader->ignore_addends;
    reader->seek_to_position(saved);
    return true;
}

bool elf_relocation_table::lookup(elf_location *out, uint64_t offset, uint64_t value_in_place)
{
    auto *node = map.findOrNull(offset);
    // A miss still fills the output: the word as it stands becomes an absolute address. Callers
    // may therefore use the location without looking at the result, as read_address does.
    if (!node) {
        *out = {-1, value_in_place};
        return false;
    }
    const elf_relocation_entry &e = node->value;
    const uint64_t symbol = e.r_info >> 32;
    const uint32_t type = static_cast<uint32_t>(e.r_info);
    // A pc_relative_type of 0 switches this case off. Otherwise a matching relocation is worked
    // out at once into a symbol-less value and not returned as a symbol and offset.
    if (reader->pc_relative_type != 0 && type == static_cast<uint32_t>(reader->pc_relative_type)) {
        const ElfXSym *s =
            symbol > 0x7FFFFFFF ? nullptr : reader->symbol_at(static_cast<int32_t>(symbol));
        // This ends the process, so the computation below runs with a real symbol.
        if (!s)
            elf_reader_diagnostic(false, 0, "Relocation at 0x%I64x has invalid symbol number %d\n",
                                  offset, static_cast<int32_t>(symbol));
        // The result is symbol value plus addend minus the place being relocated. With st_value
        // 0x200, addend -4 and offset 0x100 it is 0xFC; the word in place plays no part.
        uint64_t value = s ? s->st_value : 0;
        *out = {-1, static_cast<uint64_t>(e.r_addend) + value - offset};
        return true;
    }
    const int32_t index = static_cast<int32_t>(symbol);
    // Without explicit addends the stored addend is 0, and the word in the section supplies the
    // offset from the symbol.
    if (has_addends)
        *out = {index, static_cast<uint64_t>(e.r_addend)};
    else
        *out = {index, static_cast<uint64_t>(e.r_addend) + value_in_place};
    return true;
}

uint32_t elf_relocation_table::type_at(uint64_t offset)
{
    // Only the low byte of the type is returned, and 0 when no relocation applies at the offset.
    auto *node = map.findOrNull(offset);
    return node ? static_cast<uint32_t>(node->value.r_info & 0xFF) : 0;
}

bool elf_relocation_table::read_u32_location(elf_location *out)
{
    // Taken before the read, because relocations are keyed by the first byte of the field. The
    // reader must be positioned in the section this table was loaded for, or the offset would
    // match entries that belong elsewhere.
    const uint64_t at = reader->curr_position.offset;
    uint32_t word = genelf_read_u32(reader->stream);
    reader->curr_position.offset += 4;
    return lookup(out, at, word);
}

bool elf_relocation_table::read_word_location(elf_location *out)
{
    // The word size follows the file's class: 8 bytes in a 64-bit file, 4 otherwise.
    if (reader->elf_class != 64)
        return read_u32_location(out);
    const uint64_t at = reader->curr_position.offset;
    uint64_t word = genelf_read_u64(reader->stream);
    reader->curr_position.offset += 8;
    return lookup(out, at, word);
}

bool elf_relocation_table::read_address(elf_position *out, const char *section_name)
{
    elf_location l;
    // The result is ignored on purpose, since a word without a relocation is still a valid
    // absolute address to resolve. Exactly 4 bytes are consumed whatever the file's class.
    read_u32_location(&l);
    if (section_name)
        return reader->resolve_location_in_section(out, l, section_name);
    return reader->resolve_location(out, l, -1);
}

// ---------------------------------------------------------------------------
// Symbol containers and lookups.

void elf_reader::collect_global_symbols(elf_name_map *names, elf_symbol_set *set) const
{
    if (!names && !set)
        return;
    for (int32_t i = 0; i < (symbol_table ? symbol_table->symbol_count : 0); ++i) {
        const ElfXSym *s = &symbol_table->symbols[i];
        // Local symbols are left out. A global one without a readable name still goes into the
        // set, so it can be found by place.
        if (GlobalOrWeak(*s))
            Collect(names, set, s, symbol_name(s));
    }
}

void elf_reader::collect_symbols(elf_name_map *names, elf_symbol_set *set,
                                 symbol_filter filter) const
{
    for (int32_t i = 0; i < (symbol_table ? symbol_table->symbol_count : 0); ++i) {
        const ElfXSym *s = &symbol_table->symbols[i];
        const char *name = symbol_name(s);
        // The filter says what to leave out: returning true skips the symbol. It may be handed a
        // null name. Without a filter, local symbols are collected too.
        if (filter && filter(s, name))
            continue;
        Collect(names, set, s, name);
    }
}

void elf_reader::collect_dynamic_symbols(elf_name_map *names, elf_symbol_set *set) const
{
    for (int32_t i = 0; i < (symbol_table ? symbol_table->dynamic_symbol_count : 0); ++i) {
        const ElfXSym *s = &symbol_table->dynamic_symbols[i];
        const char *name = dynamic_symbol_name(s);
        // Here a name is required, so a nameless dynamic symbol does not reach the set either,
        // unlike in collect_global_symbols.
        if (GlobalOrWeak(*s) && name)
            Collect(names, set, s, name);
    }
}

uint64_t elf_reader::position_key(elf_position p) const
{
    // The key has to be in the same terms as st_value, by which the set is ordered. For offset
    // 0x20 in a section at 0x1000 it is 0x20 in a relocatable file and 0x1020 in a linked one.
    return is_relocatable() ? p.offset : position_address(p);
}

const ElfXSym *symbol_by_name(elf_name_map *names, const char *name, const char **stored_name)
{
    if (!names || !name)
        return nullptr;
    auto *node = names->findOrNull(name);
    if (!node)
        return nullptr;
    // Hands back the pointer held as the key, which stays valid with the string table even if the
    // caller's own string does not. It is written only when the name is found.
    if (stored_name)
        *stored_name = node->key;
    return node->value;
}

namespace {

ElfXSym Probe(uint32_t section, uint64_t value)
{
    // The set's ordering looks at the section and the value alone, so the other fields can stay
    // zero.
    ElfXSym probe = {};
    probe.st_shndx = section;
    probe.st_value = value;
    return probe;
}

}  // namespace

const ElfXSym *symbol_at_position(elf_symbol_set *set, elf_reader *reader, elf_position p)
{
    ElfXSym probe = Probe(static_cast<uint32_t>(p.section), reader->position_key(p));
    // The probe lives on the stack, which is enough because it is only compared against and not
    // inserted.
    auto *node = set->findOrNull(&probe);
    return node ? node->key : nullptr;
}

const ElfXSym *symbol_at_or_before(elf_symbol_set *set, elf_reader *reader, elf_position p)
{
    ElfXSym probe = Probe(static_cast<uint32_t>(p.section), reader->position_key(p));
    // The order runs by section first, so when nothing precedes the position in its own section
    // the result can be a symbol of a lower-numbered one. Callers that care must compare st_shndx.
    auto *node = set->floor(&probe);
    return node != set->end() ? node->key : nullptr;
}

const ElfXSym *nearest_symbol(elf_symbol_set *set, elf_reader *reader, elf_position p)
{
    const uint32_t section = static_cast<uint32_t>(p.section);
    const uint64_t key = reader->position_key(p);
    ElfXSym probe = Probe(section, key);
    auto *below = set->floor(&probe);
    auto *above = set->lowerBound(&probe);
    // Neighbours from other sections are dropped, since their distance from the position would
    // mean nothing.
    const ElfXSym *before =
        below != set->end() && below->key->st_shndx == section ? below->key : nullptr;
    const ElfXSym *after =
        above != set->end() && above->key->st_shndx == section ? above->key : nullptr;
    // Neither subtraction can wrap, as the key lies between the two values. A tie goes to the
    // later symbol: for key 0x14 between 0x10 and 0x18 the one at 0x18 is chosen, while key 0x13
    // gives the one at 0x10.
    if (before && after)
        return key - before->st_value < after->st_value - key ? before : after;
    return before ? before : after;
}

namespace {

template <typename Lookup>
const ElfXSym *AtLocation(elf_symbol_set *set, elf_reader *reader, elf_location l, Lookup lookup)
{
    elf_position p;
    // A location that falls in no section has no symbol, not even a nearest one.
    if (!reader->resolve_location(&p, l, -1))
        return nullptr;
    return lookup(set, reader, p);
}

}  // namespace

const ElfXSym *symbol_at_location(elf_symbol_set *set, elf_reader *reader, elf_location l)
{
    return AtLocation(set, reader, l, symbol_at_position);
}

const ElfXSym *symbol_at_or_before_location(elf_symbol_set *set, elf_reader *reader,
                                            elf_location l)
{
    return AtLocation(set, reader, l, symbol_at_or_before);
}

const ElfXSym *nearest_symbol_to_location(elf_symbol_set *set, elf_reader *reader, elf_location l)
{
    return AtLocation(set, reader, l, nearest_symbol);
}

// ---------------------------------------------------------------------------
// Symbols of a secondary file.

void elf_reader::take_symbols_from_secondary(elf_reader *secondary)
{
    // Both readers need a symbol table object, and this one's must hold no static symbols yet. The
    // records are copies, so the renumbering below does not touch the secondary file's own.
    symbol_table->replace(*secondary->symbol_table);
    if (symbol_table->symbol_count == 0)
        return;
    symbols_from_secondary = true;
    const uint32_t n = secondary->section_count();
    // Maps each section index of the secondary file to the index in this file. At least one
    // element is requested, so the size is not zero.
    int32_t *counterpart = static_cast<int32_t *>(gen_calloc_hook(n ? n : 1, sizeof(int32_t)));
    for (uint32_t i = 0; i < n; ++i) {
        const char *name = secondary->section_name(static_cast<int32_t>(i));
        // Index 0 is the undefined section, and it remains the answer for a section with no name
        // or no namesake here.
        int32_t found = 0, matches = 0;
        for (uint32_t j = 0; name && j < section_count(); ++j) {
            const char *mine = section_name(static_cast<int32_t>(j));
            if (mine && std::strcmp(mine, name) == 0) {
                // The first section of that name is used, but the loop goes on so that duplicates
                // can be noticed.
                if (matches++ == 0)
                    found = static_cast<int32_t>(j);
            }
        }
        if (matches > 1)
            elf_reader_diagnostic(
                false, 2,
                "Section `%s' in secondary ELF file matched multiple sections in primary ELF file.",
                name);
        counterpart[i] = found;
    }
    for (int32_t k = 0; k < symbol_table->symbol_count; ++k) {
        ElfXSym &s = symbol_table->symbols[k];
        // If .text is section 5 in the secondary file and 3 here, index 5 becomes 3. An index
        // beyond the secondary's sections becomes 0. Symbol values are not adjusted, so they fit
        // only if both files place their sections alike.
        s.st_shndx = s.st_shndx < n ? static_cast<uint32_t>(counterpart[s.st_shndx]) : 0;
    }
    gen_free_hook(counterpart);
}
