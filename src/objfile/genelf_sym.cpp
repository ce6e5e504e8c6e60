// The ELF library's second layer: symbols in their three shapes, symbol and
// section tables with their string tables, the list of visible symbol
// names, relocation, dynamic and address tables and the line-fixup record.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/gensafefile.h"
#include "objfile/genelf.h"
#include "objfile/genelf_io.h"

using namespace genelf_internal;

namespace {

// A reader that fails after it has obtained its table calls this, so that a block it allocated is
// given back while a buffer supplied by the caller stays with the caller. Comparing the two
// pointers is enough, because TableBuffer returns the caller's pointer unchanged.
void ReleaseIfOwned(void *block, const void *caller_buffer)
{
    if (block && block != caller_buffer)
        gen_free_hook(block);
}

// Gives the destination for count records of type T: the caller's buffer, whose size is taken on
// trust, or a new block. The size is counted in records as held in memory, not in entries as the
// file stores them.
template <typename T>
T *TableBuffer(T *buffer, uint64_t count)
{
    if (buffer)
        return buffer;
    uint64_t bytes = 0;
    // A byte count that overflows 64 bits cannot belong to a real table, so it gets the same
    // report as a table running past the end of the file. Without the check the product would wrap
    // to a small block and the fill loop would write beyond it.
    if (!Product(count, sizeof(T), &bytes)) {
        genelf_error(kUnexpectedEof);
        return nullptr;
    }
    return static_cast<T *>(genelf_malloc(bytes));
}

bool HasName(FILE *f, uint32_t shstrndx, const Elf64_Shdr *headers, uint32_t count,
             uint32_t index, int64_t base, const char *wanted)
{
    // The name is read from the file on each call, so a search over the section table costs one
    // read and one allocation per section. A section whose name cannot be read simply does not
    // match.
    char *name = genelf_read_section_name_checked(f, shstrndx, headers, count, index, base);
    bool match = name && std::strcmp(name, wanted) == 0;
    gen_free_hook(name);
    return match;
}

// The whole contents of one section of the image at base, or null.
char *ReadSectionBlock(FILE *f, int64_t base, const Elf64_Shdr &s)
{
    // An empty section gives null with no report, so a caller that wants a message for it has to
    // issue one itself.
    if (s.sh_size == 0)
        return nullptr;
    uint64_t start = static_cast<uint64_t>(base) + s.sh_offset;
    // The first test catches a wrapped sum: base 0x100 with sh_offset 0xFFFFFFFFFFFFFF80 gives
    // 0x80, which is below sh_offset. The second compares the size with what the file still holds,
    // before anything is allocated. The block is exactly sh_size bytes with no terminator added,
    // so text in it must be bounded by that size.
    if (start < s.sh_offset || s.sh_size > BytesAfter(f, start)) {
        genelf_error(kUnexpectedEof);
        return nullptr;
    }
    gen_safe_fseek64(nullptr, f, static_cast<int64_t>(start), SEEK_SET);
    return static_cast<char *>(genelf_read_block(f, nullptr, s.sh_size));
}

// Class, extended header and section table of the image at the current
// position.
bool ReadTables(FILE *f, int64_t *base, ElfXHeader *x, Elf64_Shdr **headers, int32_t *elf_class)
{
    *headers = nullptr;
    *base = gen_ftell64(f);
    *elf_class = GetElfClass(f, *base, nullptr);
    // Callers rely on the class being exactly 32 or 64 after success, since they pick default
    // entry sizes with a two-way choice.
    if (*elf_class != 32 && *elf_class != 64)
        return false;
    // The header has to be read before the section table because it sets the byte order used for
    // the table's fields. An image without section headers is refused here without a report of its
    // own.
    if (!genelf_readXheader(f, *base, x, *elf_class) || x->e_shoff == 0 || x->e_shnum == 0)
        return false;
    *headers = genelf_readsectionheaders(f, nullptr, x->e_shnum,
                                         static_cast<uint64_t>(*base) + x->e_shoff,
                                         x->e_shentsize, *elf_class);
    // On every failure *headers is null, and on success the array belongs to the caller. e_shoff
    // counts from the start of the image, which is why base is added to it above.
    return *headers != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Section indexes.

uint32_t genelf_shndx_from_16(uint32_t index)
{
    // Ordinary indexes pass through unchanged, and only the reserved range from 0xff00 to 0xffff
    // is moved.
    if (index < SHN_LORESERVE)
        return index;
    // The unsigned subtraction wraps on purpose: 0xfff1 - 0x10000 becomes 0xFFFFFFF1. That leaves
    // 0xff00 and above free for real section indexes in 32-bit fields.
    if (index <= 0xffff)
        return index - 0x10000;
    gen_fatal(1, "Invalid section");
    return index;
}

uint32_t genelf_shndx_to_16(uint32_t index)
{
    // The addition wraps back into 16 bits: 0xFFFFFFF1 + 0x10000 gives 0xfff1. A real index such
    // as 0x12345 comes back as it is and does not fit a 16-bit field, so the caller must sort
    // those out first, as genelf_xsym_to_sym does.
    return index >= 0xFFFF0000u ? index + 0x10000 : index;
}

// ---------------------------------------------------------------------------
// Plain symbols.

void elf_read_one_symbol(FILE *f, Elf32_Sym *r, uint32_t entsize)
{
    // The reads must follow the 32-bit file order, where value and size come before the info
    // bytes, unlike the 64-bit record. Together they consume 4 + 4 + 4 + 1 + 1 + 2 = 16 bytes.
    r->st_name = genelf_read_u32(f);
    r->st_value = genelf_read_u32(f);
    r->st_size = genelf_read_u32(f);
    r->st_info = static_cast<uint8_t>(getc(f));
    r->st_other = static_cast<uint8_t>(getc(f));
    r->st_shndx = genelf_read_u16(f);
    // Larger entries are legal, and the surplus must be skipped to reach the next one: an entsize
    // of 20 skips 4 bytes. A smaller entsize still consumes 16 bytes, so the callers that read
    // tables refuse it beforehand.
    if (entsize > 16)
        Skip(f, entsize - 16);
}

void elf64_read_one_symbol(FILE *f, Elf64_Sym *r, uint32_t entsize)
{
    // In the 64-bit layout the small fields come first, then value and size: 4 + 1 + 1 + 2 + 8 + 8
    // = 24 bytes.
    r->st_name = genelf_read_u32(f);
    r->st_info = static_cast<uint8_t>(getc(f));
    r->st_other = static_cast<uint8_t>(getc(f));
    r->st_shndx = genelf_read_u16(f);
    r->st_value = genelf_read_u64(f);
    r->st_size = genelf_read_u64(f);
    if (entsize > 24)
        Skip(f, entsize - 24);
}

namespace {

// The table loop shared by both classes. kRecord is the entry size in the file, and read_one
// consumes one entry including its surplus bytes. With count 0 the result is the caller's buffer,
// so null then means an empty table as well as a failure.
template <typename Sym, uint32_t kRecord>
Sym *ReadSymbols(FILE *f, Sym *buffer, uint64_t count, uint64_t offset, uint64_t entsize,
                 void (*read_one)(FILE *, Sym *, uint32_t), const char *xindex_message)
{
    if (entsize == 0)
        entsize = kRecord;
    // Entries too small for the record are refused without a report. The upper limit exists
    // because read_one takes the entry size as 32 bits, and a cut value would step through the
    // table wrongly.
    if (entsize < kRecord || entsize > 0xFFFFFFFFull)
        return nullptr;
    // This comes before the allocation, so a count that the file cannot back never sizes a block.
    if (!PositionTable(f, offset, count, entsize))
        return nullptr;
    Sym *table = count ? TableBuffer(buffer, count) : buffer;
    if (!table)
        return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        read_one(f, &table[i], static_cast<uint32_t>(entsize));
        // The 16-bit field holds only an escape here, and a plain symbol has no room for the real
        // index. Callers that must handle such files use genelf_read_xsymbols instead.
        if (table[i].st_shndx == SHN_XINDEX)
            gen_fatal(1, "%s", xindex_message);
    }
    // The field readers give 0xFF bytes at the end of the file without complaint, so this check
    // after the loop is what keeps such made-up entries from being returned.
    if (!ReadCompleted(f)) {
        ReleaseIfOwned(table, buffer);
        return nullptr;
    }
    return table;
}

}  // namespace

Elf32_Sym *elf_readsymbol(FILE *f, Elf32_Sym *buffer, uint64_t count, uint64_t offset,
                          uint64_t entsize)
{
    return ReadSymbols<Elf32_Sym, 16>(f, buffer, count, offset, entsize, elf_read_one_symbol,
                                      "elf_readsymbol: symbol requires SYMTAB_SHNDX section");
}

Elf64_Sym *elf64_readsymbol(FILE *f, Elf64_Sym *buffer, uint64_t count, uint64_t offset,
                            uint64_t entsize)
{
    return ReadSymbols<Elf64_Sym, 24>(f, buffer, count, offset, entsize, elf64_read_one_symbol,
                                      "elf64_readsymbol: symbol requires SYMTAB_SHNDX section");
}

// A 64-bit table is read straight into the result. A 32-bit one goes through a temporary array of
// narrow records, which is then widened into the caller's buffer or a new one.
Elf64_Sym *genelf_readsymbols(FILE *f, Elf64_Sym *buffer, uint64_t count, uint64_t offset,
                              uint64_t entsize, int32_t elf_class)
{
    if (elf_class == 64)
        return elf64_readsymbol(f, buffer, count, offset, entsize);
    // Another class gives null with no report here.
    if (elf_class != 32)
        return nullptr;
    if (entsize > 0xFFFFFFFFull) {
        genelf_overflow();
        return nullptr;
    }
    Elf32_Sym *narrow = elf_readsymbol(f, nullptr, count, offset, entsize);
    // The narrow reader also returns null for an empty table, since it was given no buffer, so
    // count decides whether null is a failure.
    if (!narrow)
        return count ? nullptr : buffer;
    Elf64_Sym *table = TableBuffer(buffer, count);
    if (table) {
        // The fields are named one by one because the two records order them differently, so a
        // block copy would mix up value, size and info.
        for (uint64_t i = 0; i < count; ++i) {
            const Elf32_Sym &n = narrow[i];
            table[i] = {n.st_name, n.st_info, n.st_other, n.st_shndx, n.st_value, n.st_size};
        }
    }
    // The temporary goes back even when the wide table could not be allocated.
    gen_free_hook(narrow);
    return table;
}

// ---------------------------------------------------------------------------
// Extended symbols.

uint32_t *genelf_read_symtab_shndx(const char *name, FILE *f, int64_t base,
                                   const ElfXHeader *xheader, const Elf64_Shdr *headers,
                                   uint32_t symtab_index)
{
    if (!f || !xheader || !headers)
        return nullptr;
    const Elf64_Shdr *found = nullptr;
    // The first index section whose sh_link names this symbol table is used. genelf_read_xsymbols
    // and elf_read_symbol_names repeat the same search to learn its length, so the matching rule
    // must stay the same in all three places.
    for (uint32_t i = 0; i < xheader->e_shnum; ++i) {
        if (headers[i].sh_type == SHT_SYMTAB_SHNDX && headers[i].sh_link == symtab_index) {
            found = &headers[i];
            break;
        }
    }
    if (!found)
        return nullptr;
    uint64_t start = static_cast<uint64_t>(base) + found->sh_offset;
    // Only whole words count: an sh_size of 10 gives 2 words and the last 2 bytes are ignored.
    uint64_t words = found->sh_size / 4;
    if (start < found->sh_offset || !TableFits(f, start, words, 4)) {
        genelf_error(kUnexpectedEof);
        return nullptr;
    }
    // The position is kept and restored because genelf_read_xsymbols calls this in the middle of
    // its symbol loop and must continue with the next entry.
    int64_t saved = gen_ftell64(f);
    gen_safe_fseek64(name, f, static_cast<int64_t>(start), SEEK_SET);
    uint32_t *array = nullptr;
    // An index section without a whole word gives null, the same answer as having no such section.
    if (words) {
        array = static_cast<uint32_t *>(genelf_malloc(words * 4));
        if (array)
            genelf_read_u32_array(f, array, words);
    }
    gen_safe_fseek64(name, f, saved, SEEK_SET);
    return array;
}

namespace {

// One symbol at the current position as an extended symbol; false for a
// bad class (reported).
bool ReadOneX(FILE *f, uint32_t entsize, int32_t elf_class, ElfXSym *out)
{
    // Only the layout is widened here. st_shndx still holds the raw 16-bit value, so the caller
    // must translate both SHN_XINDEX and the reserved range. An entsize of 0 stands for the
    // class's record size.
    if (elf_class == 64) {
        Elf64_Sym s;
        elf64_read_one_symbol(f, &s, entsize ? entsize : 24);
        *out = {s.st_name, s.st_info, s.st_other, s.st_shndx, s.st_value, s.st_size};
        return true;
    }
    if (elf_class == 32) {
        Elf32_Sym s;
        elf_read_one_symbol(f, &s, entsize ? entsize : 16);
        *out = {s.st_name, s.st_info, s.st_other, s.st_shndx, s.st_value, s.st_size};
        return true;
    }
    genelf_bad_class();
    return false;
}

}  // namespace

// Reads one symbol and settles its section index at once. The caller looks up xindex, the word
// from the index section at the symbol's own position, and passes 0 when it has none.
ElfXSym *genelf_read_xsymbol(FILE *f, ElfXSym *buffer, uint32_t entsize, int32_t elf_class,
                             uint32_t xindex)
{
    ElfXSym *r = buffer ? buffer : static_cast<ElfXSym *>(genelf_malloc(sizeof *r));
    if (!r)
        return nullptr;
    if (!ReadOneX(f, entsize, elf_class, r)) {
        ReleaseIfOwned(r, buffer);
        return nullptr;
    }
    if (r->st_shndx == SHN_XINDEX) {
        // An index below 0xff00 would have fitted the symbol itself, so such a value counts as no
        // mapping. This is what lets callers pass 0 for none, and a symbol that needs the mapping
        // then ends the process.
        if (xindex < SHN_LORESERVE)
            gen_fatal(1, "symbol requires SYMTAB_SHNDX mapping");
        r->st_shndx = xindex;
    } else if (r->st_shndx >= SHN_LORESERVE) {
        // SHN_XINDEX has to be handled before this branch, because 0xffff also lies in the
        // reserved range and would otherwise become 0xFFFFFFFF.
        r->st_shndx = genelf_shndx_from_16(r->st_shndx);
    }
    return r;
}

ElfXSym *genelf_read_xsymbols(const char *name, FILE *f, int64_t base, ElfXSym *buffer,
                              const ElfXHeader *xheader, const Elf64_Shdr *headers,
                              uint32_t symtab_index, int32_t elf_class, uint64_t *count_out)
{
    if (count_out)
        *count_out = 0;
    if (!f || !xheader || !headers || symtab_index >= xheader->e_shnum)
        return nullptr;
    if (elf_class != 32 && elf_class != 64) {
        genelf_bad_class();
        return nullptr;
    }
    const Elf64_Shdr &table = headers[symtab_index];
    // An entry size of 0 in the section header stands for the standard record size of the class.
    uint64_t entsize = table.sh_entsize ? table.sh_entsize : (elf_class == 64 ? 24 : 16);
    uint64_t minimum = elf_class == 64 ? 24 : 16;
    if (entsize < minimum || entsize > 0xFFFFFFFFull)
        return nullptr;
    // A trailing partial entry is dropped: an sh_size of 100 with entries of 24 bytes gives 4
    // symbols.
    uint64_t count = table.sh_size / entsize;
    if (count_out)
        *count_out = count;
    uint64_t start = static_cast<uint64_t>(base) + table.sh_offset;
    // The whole table is checked against the file before the buffer is sized from count.
    if (start < table.sh_offset || !TableFits(f, start, count, entsize)) {
        genelf_error(kUnexpectedEof);
        if (count_out)
            *count_out = 0;
        return nullptr;
    }
    gen_safe_fseek64(name, f, static_cast<int64_t>(start), SEEK_SET);
    // An empty table returns the caller's buffer, which may be null, so *count_out has to be read
    // together with the result.
    ElfXSym *out = count ? TableBuffer(buffer, count) : buffer;
    if (!out)
        return nullptr;
    uint32_t *xindex = nullptr;
    uint64_t xindex_words = 0;
    bool xindex_loaded = false;
    // This function positions the stream itself instead of using PositionTable, so an end-of-file
    // mark left by earlier reads has to be cleared or ReadCompleted could blame this table for it.
    clearerr(f);
    for (uint64_t i = 0; i < count; ++i) {
        ElfXSym &s = out[i];
        // The result can be ignored because the class was checked above, and a bad class is the
        // only case in which ReadOneX fails.
        ReadOneX(f, static_cast<uint32_t>(entsize), elf_class, &s);
        if (s.st_shndx == SHN_XINDEX) {
            // The index section is loaded only when the first symbol needs it, so most files do
            // without the extra read. The flag is set before the attempt, so a failed load is not
            // repeated for each later symbol.
            if (!xindex_loaded) {
                xindex_loaded = true;
                xindex = genelf_read_symtab_shndx(name, f, base, xheader, headers, symtab_index);
                if (xindex) {
                    // The loader returns only the array, so its length is taken from the same
                    // section header, found by the same search.
                    for (uint32_t j = 0; j < xheader->e_shnum; ++j) {
                        if (headers[j].sh_type == SHT_SYMTAB_SHNDX &&
                            headers[j].sh_link == symtab_index) {
                            xindex_words = headers[j].sh_size / 4;
                            break;
                        }
                    }
                }
            }
            // A missing table, or one too short for this symbol, leaves the
            // symbol without a mapping.
            if (!xindex || i >= xindex_words)
                gen_fatal(1, "symbol requires SYMTAB_SHNDX mapping");
            else
                s.st_shndx = xindex[i];
        } else if (s.st_shndx >= SHN_LORESERVE) {
            s.st_shndx = genelf_shndx_from_16(s.st_shndx);
        }
    }
    gen_free_hook(xindex);
    // The index words are released first, as they are no longer needed whether the symbol table
    // turns out complete or not.
    if (!ReadCompleted(f)) {
        ReleaseIfOwned(out, buffer);
        if (count_out)
            *count_out = 0;
        return nullptr;
    }
    return out;
}

// Narrows extended symbols to the standard record. Real indexes that do not fit 16 bits go to
// xindex_out, which needs room for count words and gets 0 for every other symbol.
Elf64_Sym *genelf_xsym_to_sym(Elf64_Sym *buffer, const ElfXSym *xsymbols, uint64_t count,
                              uint32_t *xindex_out)
{
    // With nothing to convert, the caller's buffer comes back untouched and xindex_out is not
    // written.
    if (!xsymbols || count == 0)
        return buffer;
    Elf64_Sym *out = TableBuffer(buffer, count);
    if (!out)
        return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        const ElfXSym &x = xsymbols[i];
        Elf64_Sym &s = out[i];
        s = {x.st_name, x.st_info, x.st_other, 0, x.st_value, x.st_size};
        // Indexes below 0xff00 are stored as they are, and special ones from 0xFFFFFF00 up return
        // to their 16-bit form, so 0xFFFFFFF2 becomes 0xfff2. What lies between is a real index
        // too large for the field.
        if (x.st_shndx < SHN_LORESERVE || x.st_shndx >= 0xFFFFFF00u) {
            s.st_shndx = static_cast<uint16_t>(
                x.st_shndx < SHN_LORESERVE ? x.st_shndx : genelf_shndx_to_16(x.st_shndx));
            if (xindex_out)
                xindex_out[i] = 0;
        } else if (xindex_out) {
            // The escape goes into the symbol and the real index beside it: 0x12345 gives st_shndx
            // 0xffff and xindex_out[i] 0x12345.
            s.st_shndx = SHN_XINDEX;
            xindex_out[i] = x.st_shndx;
        } else {
            // Without a side array the index would be lost, so the conversion fails. A caller's
            // buffer then holds the symbols converted so far.
            genelf_error("symbol requires SYMTAB_SHNDX section");
            ReleaseIfOwned(out, buffer);
            return nullptr;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Symbol table with strings.

uint64_t genelf_read_symtab_and_strtab(FILE *f, Elf64_Sym **symbols_out, char **strings_out)
{
    if (!f || !symbols_out || !strings_out)
        return 0;
    *symbols_out = nullptr;
    *strings_out = nullptr;
    int64_t base = 0;
    ElfXHeader x;
    Elf64_Shdr *headers = nullptr;
    int32_t elf_class = 0;
    // ReadTables may fail before or after it fills its outputs, but headers is then null in either
    // case and nothing else is owned yet.
    if (!ReadTables(f, &base, &x, &headers, &elf_class)) {
        gen_free_hook(headers);
        return 0;
    }
    uint64_t count = 0;
    Elf64_Sym *symbols = nullptr;
    char *strings = nullptr;
    // This block only proves that the name table exists and is not empty. HasName reads each name
    // from the file again.
    char *names = x.e_shstrndx < x.e_shnum ? ReadSectionBlock(f, base, headers[x.e_shstrndx])
                                           : nullptr;
    if (!names) {
        genelf_error("ELF section string table is empty");
    } else {
        // e_shnum is one past the last valid index and serves as the mark for not found.
        uint32_t symtab = x.e_shnum;
        // All sections are tried for the first name before the second is considered, so .symtab
        // wins even when .dynsym stands earlier in the table.
        for (const char *wanted : {".symtab", ".dynsym"}) {
            for (uint32_t i = 0; i < x.e_shnum && symtab == x.e_shnum; ++i) {
                if (HasName(f, x.e_shstrndx, headers, x.e_shnum, i, base, wanted))
                    symtab = i;
            }
            if (symtab != x.e_shnum)
                break;
        }
        if (symtab != x.e_shnum) {
            const Elf64_Shdr &s = headers[symtab];
            uint64_t minimum = elf_class == 64 ? 24 : 16;
            uint64_t entsize = s.sh_entsize ? s.sh_entsize : minimum;
            if (entsize >= minimum) {
                uint64_t n = s.sh_size / entsize;
                symbols = genelf_readsymbols(f, nullptr, n,
                                             static_cast<uint64_t>(base) + s.sh_offset, entsize,
                                             elf_class);
                // sh_link of a symbol table is the section index of its string table. It comes
                // from the file, so it is checked before it is used as an index.
                if (s.sh_link < x.e_shnum)
                    strings = ReadSectionBlock(f, base, headers[s.sh_link]);
                // The count is published only when both blocks exist. Any other outcome leaves it
                // 0, and the code below then releases whichever of the two was read.
                if (symbols && strings)
                    count = n;
            }
        }
    }
    if (count == 0) {
        gen_free_hook(symbols);
        gen_free_hook(strings);
    } else {
        *symbols_out = symbols;
        *strings_out = strings;
    }
    gen_free_hook(names);
    gen_free_hook(headers);
    return count;
}

// Reads through the 64-bit path and then narrows, so it accepts files of either class as long as
// the values fit. The strings pass through unchanged, and the wide symbols are only temporary.
uint64_t elf_read_symbol_and_string_table(FILE *f, Elf32_Sym **symbols_out, char **strings_out)
{
    if (!f || !symbols_out || !strings_out)
        return 0;
    Elf64_Sym *wide = nullptr;
    uint64_t count = genelf_read_symtab_and_strtab(f, &wide, strings_out);
    if (count == 0)
        return 0;
    if (!wide || !*strings_out)
        gen_fatal(1, "elf_read_symbol_and_string_table");
    Elf32_Sym *narrow = TableBuffer<Elf32_Sym>(nullptr, count);
    if (!narrow) {
        gen_free_hook(wide);
        gen_free_and_clear(strings_out);
        return 0;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const Elf64_Sym &w = wide[i];
        // With a status cell set the report returns and the low 32 bits are stored, so a caller
        // has to look at the cell as well as the count.
        if (w.st_value > 0xFFFFFFFFull || w.st_size > 0xFFFFFFFFull)
            genelf_overflow();
        narrow[i] = {w.st_name, static_cast<uint32_t>(w.st_value),
                     static_cast<uint32_t>(w.st_size), w.st_info, w.st_other, w.st_shndx};
    }
    gen_free_hook(wide);
    *symbols_out = narrow;
    return count;
}

// ---------------------------------------------------------------------------
// Symbol-name list.

namespace {

bool StartsWith(const char *text, const char *prefix)
{
    // strncmp stops at the terminator, so a text shorter than the prefix compares unequal and is
    // never read past its end.
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Names the build tools make for their own bracketing of units.
bool IsBracketName(const char *name)
{
    // The order of the tests matters for short names: an empty name fails on its first character,
    // before the second is read.
    if (name[0] != '.' || name[1] != '.')
        return false;
    const char *rest = name + 2;
    return StartsWith(rest, "bof") || StartsWith(rest, "eof") || StartsWith(rest, "bdt") ||
           StartsWith(rest, "edt") || StartsWith(rest, "qv.f") || StartsWith(rest, "lin");
}

// Accepts the four prefixes at the start of the name or after one extra leading underscore or dot,
// so __T_x, ___T_x and .__T_x all match.
bool IsTypeIdName(const char *name)
{
    auto direct = [](const char *n) {
        return StartsWith(n, "__TID_") || StartsWith(n, "__T_") || StartsWith(n, "__LSG_") ||
               StartsWith(n, "__SDG_");
    };
    if (direct(name))
        return true;
    return std::strlen(name) >= 2 && (name[0] == '_' || name[0] == '.') && direct(name + 1);
}

bool IsCallerCalleeName(const char *name)
{
    if (name[0] != '_' || name[1] != '_')
        return false;
    // One extra leading underscore is stepped over, so ___caller.x is treated as __caller.x.
    const char *n = name[2] == '_' ? name + 1 : name;
    return StartsWith(n, "__caller.") || StartsWith(n, "__callee.");
}

}  // namespace

// Works in two stages: one pass over the symbol table records the string offset and flag byte of
// each name to keep, then the kept names are packed into one block. Without names_out it only
// counts them and leaves the outputs alone.
uint64_t elf_read_symbol_names(FILE *f, uint64_t **offsets_out, char **names_out,
                               uint64_t *size_out, uint32_t flags, uint8_t **flag_bytes_out)
{
    // The name block and its size must be asked for together or not at all. offsets_out is
    // required even when the caller only wants the count.
    if (!f || !offsets_out || (!names_out) != (!size_out))
        gen_fatal(1, "invalid invocation of elf_read_symbol_names()");
    int64_t base = 0;
    ElfXHeader x;
    Elf64_Shdr *headers = nullptr;
    int32_t elf_class = 0;
    if (!ReadTables(f, &base, &x, &headers, &elf_class)) {
        gen_free_hook(headers);
        return 0;
    }
    const uint64_t default_entsize = elf_class == 32 ? 16 : 24;
    uint64_t kept = 0;
    char *section_names = nullptr;
    char *strings = nullptr;
    uint32_t *xindex = nullptr;
    uint32_t *name_offsets = nullptr;
    uint8_t *flag_bytes = nullptr;
    uint64_t xindex_words = 0;

    // The loop body runs once. It exists so that each failure can break to the single release
    // sequence at the end, and kept is then the return value, so it must be 0 whenever the lists
    // could not be delivered.
    do {
        if (x.e_shstrndx >= x.e_shnum || headers[x.e_shstrndx].sh_size == 0) {
            genelf_error("ELF section string table is empty");
            break;
        }
        section_names = ReadSectionBlock(f, base, headers[x.e_shstrndx]);
        if (!section_names)
            break;
        uint32_t symtab = x.e_shnum;
        for (uint32_t i = 0; i < x.e_shnum; ++i) {
            if (HasName(f, x.e_shstrndx, headers, x.e_shnum, i, base, ".symtab")) {
                symtab = i;
                break;
            }
        }
        if (symtab == x.e_shnum)
            break;
        const Elf64_Shdr &s = headers[symtab];
        if (s.sh_link >= x.e_shnum)
            break;
        const Elf64_Shdr &string_table = headers[s.sh_link];
        strings = ReadSectionBlock(f, base, string_table);
        // An entry size of 0 is refused here, unlike in the other symbol readers, which replace it
        // with the record size.
        if (!strings || s.sh_entsize < default_entsize || s.sh_entsize > 0xFFFFFFFFull)
            break;
        // All index words are loaded before the symbol loop, since genelf_read_xsymbol expects the
        // caller to supply the mapping with each symbol.
        xindex = genelf_read_symtab_shndx(nullptr, f, base, &x, headers, symtab);
        if (xindex) {
            for (uint32_t j = 0; j < x.e_shnum; ++j) {
                if (headers[j].sh_type == SHT_SYMTAB_SHNDX && headers[j].sh_link == symtab) {
                    xindex_words = headers[j].sh_size / 4;
                    break;
                }
            }
        }
        uint64_t count = s.sh_size / s.sh_entsize;
        uint64_t start = static_cast<uint64_t>(base) + s.sh_offset;
        if (start < s.sh_offset || !TableFits(f, start, count, s.sh_entsize)) {
            genelf_error(kUnexpectedEof);
            break;
        }
        gen_safe_fseek64(nullptr, f, static_cast<int64_t>(start), SEEK_SET);
        // Both work arrays are sized for the case that every symbol is kept. The product cannot
        // overflow, because count entries of at least 16 bytes have just been shown to fit the
        // file.
        name_offsets = count ? static_cast<uint32_t *>(genelf_malloc(count * 4)) : nullptr;
        flag_bytes = count ? static_cast<uint8_t *>(genelf_calloc(count)) : nullptr;
        if (count && (!name_offsets || !flag_bytes))
            break;
        for (uint64_t i = 0; i < count; ++i) {
            ElfXSym sym;
            // A symbol beyond the end of the index words gets 0, which genelf_read_xsymbol takes
            // as no mapping.
            uint32_t mapped = (xindex && i < xindex_words) ? xindex[i] : 0;
            if (!genelf_read_xsymbol(f, &sym, static_cast<uint32_t>(s.sh_entsize), elf_class,
                                     mapped))
                break;
            // The upper four bits of st_info are the binding and the lower four the type: 0x12
            // gives binding 1, global, and 0x22 gives binding 2, weak. A local symbol such as 0x03
            // gives 0 and is passed over, as is an undefined one with section index 0.
            uint32_t binding = sym.st_info >> 4;
            if ((binding != 1 && binding != 2) || sym.st_shndx == 0)
                continue;
            if (sym.st_name >= string_table.sh_size)
                continue;  // the name lies outside its table
            const char *name = strings + sym.st_name;
            // The string block has no terminator of its own, so a name running to its last byte
            // must be caught here, before the string functions below see it.
            if (!std::memchr(name, 0, string_table.sh_size - sym.st_name))
                continue;  // not terminated inside its table
            if (IsBracketName(name))
                continue;
            // Each test runs only when the caller asked for it, and a match sets the same bit in
            // the result byte as the one that requested it in flags.
            uint8_t bits = 0;
            if ((flags & 1) && IsTypeIdName(name))
                bits |= 1;
            // Indexes from 0xFFFFFF00 up are special ones such as SHN_ABS, which have no section
            // header and so no section name.
            if ((flags & 2) && sym.st_shndx < 0xFFFFFF00u) {
                // The lookup reads elsewhere in the file but keeps the stream position, which the
                // symbol loop needs in order to go on with the next entry.
                char *section = genelf_read_section_name_checked(f, x.e_shstrndx, headers,
                                                                 x.e_shnum, sym.st_shndx, base);
                if (section && StartsWith(section, ".qvx.linkonce."))
                    bits |= 2;
                gen_free_hook(section);
            }
            if ((flags & 4) && IsCallerCalleeName(name))
                bits |= 4;
            // Names of this form get this far because none of the endings that IsBracketName looks
            // for after the two dots matches them.
            if ((flags & 8) && StartsWith(name, "..lxtda"))
                bits |= 8;
            // Kept entries are packed at the front, so the two arrays stay parallel and kept never
            // exceeds the symbol's own position.
            name_offsets[kept] = sym.st_name;
            flag_bytes[kept] = bits;
            ++kept;
        }
        if (kept == 0 || !names_out)
            break;
        uint64_t *offsets = static_cast<uint64_t *>(genelf_malloc(kept * 8));
        if (!offsets) {
            kept = 0;
            break;
        }
        if (flag_bytes_out) {
            *flag_bytes_out = static_cast<uint8_t *>(genelf_malloc(kept));
            // A failed allocation here leaves the flag pointer null without giving up the names,
            // so a caller must test it before use.
            if (*flag_bytes_out)
                std::memcpy(*flag_bytes_out, flag_bytes, kept);
        }
        uint64_t total = 0;
        // The first pass lays out the block, counting each terminator: the names foo and ab get
        // offsets 0 and 4 and a total of 7 bytes. The copy below depends on these sums to stay
        // inside the block.
        for (uint64_t i = 0; i < kept; ++i) {
            offsets[i] = total;
            total += std::strlen(strings + name_offsets[i]) + 1;
        }
        char *block = static_cast<char *>(genelf_malloc(total));
        if (!block) {
            gen_free_hook(offsets);
            kept = 0;
            break;
        }
        for (uint64_t i = 0; i < kept; ++i)
            std::strcpy(block + offsets[i], strings + name_offsets[i]);
        *offsets_out = offsets;
        *names_out = block;
        *size_out = total;
    } while (false);

    // Everything here is working storage, on success too: the names were copied, so the string
    // table can go. headers must last until now because s and string_table refer into it.
    gen_free_hook(headers);
    gen_free_hook(section_names);
    gen_free_hook(strings);
    gen_free_hook(xindex);
    gen_free_hook(name_offsets);
    gen_free_hook(flag_bytes);
    return kept;
}

// ---------------------------------------------------------------------------
// Section table with its name table.

uint32_t genelf_read_shdrs_and_shstrtab(FILE *f, Elf64_Shdr **headers_out, char **strings_out)
{
    if (!f || !headers_out || !strings_out)
        return 0;
    *headers_out = nullptr;
    *strings_out = nullptr;
    int64_t base = 0;
    ElfXHeader x;
    Elf64_Shdr *headers = nullptr;
    int32_t elf_class = 0;
    if (!ReadTables(f, &base, &x, &headers, &elf_class)) {
        gen_free_hook(headers);
        return 0;
    }
    // The size is tested first so that an empty table gets its own message, since ReadSectionBlock
    // returns null for it without one.
    if (x.e_shstrndx >= x.e_shnum || headers[x.e_shstrndx].sh_size == 0) {
        genelf_error("ELF section string table is empty");
        gen_free_hook(headers);
        return 0;
    }
    char *strings = ReadSectionBlock(f, base, headers[x.e_shstrndx]);
    if (!strings) {
        gen_free_hook(headers);
        return 0;
    }
    *headers_out = headers;
    *strings_out = strings;
    // This is the widened count, so a file with 0xff00 sections or more reports its real number.
    // On success both blocks belong to the caller.
    return x.e_shnum;
}

// Narrows the result of the 64-bit reader, so a file of either class is accepted. strings_out is
// checked by that reader, and when the narrow table cannot be allocated the strings already read
// are released and cleared.
uint32_t genelf_read_shdrs32_and_shstrtab(FILE *f, Elf32_Shdr **headers_out, char **strings_out)
{
    if (!headers_out)
        return 0;
    *headers_out = nullptr;
    Elf64_Shdr *wide = nullptr;
    uint32_t count = genelf_read_shdrs_and_shstrtab(f, &wide, strings_out);
    if (count == 0)
        return 0;
    Elf32_Shdr *narrow = TableBuffer<Elf32_Shdr>(nullptr, count);
    if (!narrow) {
        gen_free_hook(wide);
        gen_free_and_clear(strings_out);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Elf64_Shdr &w = wide[i];
        const uint64_t fields[] = {w.sh_flags, w.sh_addr, w.sh_offset,
                                   w.sh_size,  w.sh_addralign, w.sh_entsize};
        // Only these six fields differ in width between the two records. With a status cell set an
        // overflow does not stop the loop, and the low 32 bits are stored.
        for (uint64_t v : fields) {
            if (v > 0xFFFFFFFFull)
                genelf_overflow();
        }
        narrow[i] = {w.sh_name,
                     w.sh_type,
                     static_cast<uint32_t>(w.sh_flags),
                     static_cast<uint32_t>(w.sh_addr),
                     static_cast<uint32_t>(w.sh_offset),
                     static_cast<uint32_t>(w.sh_size),
                     w.sh_link,
                     w.sh_info,
                     static_cast<uint32_t>(w.sh_addralign),
                     static_cast<uint32_t>(w.sh_entsize)};
    }
    gen_free_hook(wide);
    *headers_out = narrow;
    return count;
}

// ---------------------------------------------------------------------------
// Relocation, dynamic and address tables.

namespace {

// Entry sizes in the file of each table by class.
struct TableShape {
    uint32_t bytes32;
    uint32_t bytes64;
};

// The frame shared by the relocation, dynamic and address tables. The shape gives the entry sizes
// used to check the file's bounds, and each reader must consume exactly that many bytes or the
// following entries go out of step.
template <typename T>
T *ReadTable(FILE *f, T *buffer, uint64_t count, uint64_t offset, int32_t elf_class,
             TableShape shape, void (*read32)(FILE *, T *), void (*read64)(FILE *, T *))
{
    if (elf_class != 32 && elf_class != 64) {
        genelf_bad_class();
        return nullptr;
    }
    uint32_t entry = elf_class == 32 ? shape.bytes32 : shape.bytes64;
    if (!PositionTable(f, offset, count, entry))
        return nullptr;
    // An empty table still has its position checked and set above. It then returns the caller's
    // buffer, so null without a buffer does not mean failure.
    if (count == 0)
        return buffer;
    T *table = TableBuffer(buffer, count);
    if (!table)
        return nullptr;
    for (uint64_t i = 0; i < count; ++i)
        (elf_class == 32 ? read32 : read64)(f, &table[i]);
    // As with symbols, a read past the end only shows up here, and a table allocated for the call
    // is released before null is returned.
    if (!ReadCompleted(f)) {
        ReleaseIfOwned(table, buffer);
        return nullptr;
    }
    return table;
}

// A 32-bit caller may give the current-position mark in either width, so a low word of all ones is
// accepted whatever lies above it. Otherwise 0xFFFFFFFE passes and 0x100000000 does not.
bool Fits32(uint64_t offset)
{
    return offset <= 0xFFFFFFFFull || (offset & 0xFFFFFFFFull) == 0xFFFFFFFFull;
}

uint64_t Offset32(uint64_t offset)
{
    // Turns the 32-bit mark 0xFFFFFFFF into the 64-bit one that PositionTable knows; without this
    // it would be taken as a real offset near 4 GB.
    return (offset & 0xFFFFFFFFull) == 0xFFFFFFFFull ? kCurrentPosition : offset;
}

uint64_t WidenInfo(uint32_t info)
{
    // The classes pack this word differently: a 32-bit file has the symbol index above 8 type
    // bits, a 64-bit one above 32. So 0x00000502, symbol 5 of type 2, becomes 0x0000000500000002.
    return (uint64_t(info >> 8) << 32) | (info & 0xFF);
}

}  // namespace

Elf64_Rel *genelf_readrel(FILE *f, Elf64_Rel *buffer, uint64_t count, uint64_t offset,
                          int32_t elf_class)
{
    if (elf_class == 32) {
        if (!Fits32(offset)) {
            genelf_overflow();
            return nullptr;
        }
        offset = Offset32(offset);
    }
    // The entry sizes match the lambdas: two 4-byte reads make 8 and two 8-byte reads make 16.
    // Callers can split r_info the 64-bit way for both classes.
    return ReadTable<Elf64_Rel>(
        f, buffer, count, offset, elf_class, {8, 16},
        [](FILE *s, Elf64_Rel *r) {
            r->r_offset = genelf_read_u32(s);
            r->r_info = WidenInfo(genelf_read_u32(s));
        },
        [](FILE *s, Elf64_Rel *r) {
            r->r_offset = genelf_read_u64(s);
            r->r_info = genelf_read_u64(s);
        });
}

Elf64_Rela *genelf_readrela(FILE *f, Elf64_Rela *buffer, uint64_t count, uint64_t offset,
                            int32_t elf_class)
{
    if (elf_class == 32) {
        if (!Fits32(offset)) {
            genelf_overflow();
            return nullptr;
        }
        offset = Offset32(offset);
    }
    return ReadTable<Elf64_Rela>(
        f, buffer, count, offset, elf_class, {12, 24},
        [](FILE *s, Elf64_Rela *r) {
            r->r_offset = genelf_read_u32(s);
            r->r_info = WidenInfo(genelf_read_u32(s));
            // The addend is signed, so it is sign-extended: 0xFFFFFFFC in the file becomes -4, not
            // 4294967292.
            r->r_addend = static_cast<int32_t>(genelf_read_u32(s));
        },
        [](FILE *s, Elf64_Rela *r) {
            r->r_offset = genelf_read_u64(s);
            r->r_info = genelf_read_u64(s);
            r->r_addend = static_cast<int64_t>(genelf_read_u64(s));
        });
}

Elf64_Dyn *genelf_readdyn(FILE *f, Elf64_Dyn *buffer, uint64_t count, uint64_t offset,
                          int32_t elf_class)
{
    // Testing the class here makes a bad one return null quietly, before ReadTable would report
    // it.
    if (elf_class != 32 && elf_class != 64)
        return nullptr;
    if (elf_class == 32) {
        if (count > 0xFFFFFFFFull || !Fits32(offset)) {
            genelf_overflow();
            return nullptr;
        }
        offset = Offset32(offset);
    }
    return ReadTable<Elf64_Dyn>(
        f, buffer, count, offset, elf_class, {8, 16},
        [](FILE *s, Elf64_Dyn *d) {
            // The tag is signed and therefore sign-extended, while the value is an address or size
            // and is zero-extended.
            d->d_tag = static_cast<int32_t>(genelf_read_u32(s));
            d->d_val = genelf_read_u32(s);
        },
        [](FILE *s, Elf64_Dyn *d) {
            d->d_tag = static_cast<int64_t>(genelf_read_u64(s));
            d->d_val = genelf_read_u64(s);
        });
}

ElfAddrRec *genelf_readaddrrecs(FILE *f, ElfAddrRec *buffer, int32_t count, uint64_t offset,
                                int32_t elf_class)
{
    // A negative count has to be stopped before the cast below, which would turn -1 into the
    // largest 64-bit value.
    if (count < 0)
        return nullptr;
    // The sizes are five 4-byte fields, 20, and 4 + 3 x 8 + 4 = 32. The offset is passed on as
    // given for both classes, so only the full 64-bit mark means the current position here, and
    // 0xFFFFFFFF is an ordinary offset.
    return ReadTable<ElfAddrRec>(
        f, buffer, static_cast<uint64_t>(count), offset, elf_class, {20, 32},
        [](FILE *s, ElfAddrRec *a) {
            a->kind = genelf_read_u32(s);
            a->first = genelf_read_u32(s);
            a->second = genelf_read_u32(s);
            a->third = genelf_read_u32(s);
            a->last = genelf_read_u32(s);
        },
        [](FILE *s, ElfAddrRec *a) {
            a->kind = genelf_read_u32(s);
            a->first = genelf_read_u64(s);
            a->second = genelf_read_u64(s);
            a->third = genelf_read_u64(s);
            a->last = genelf_read_u32(s);
        });
}

// ---------------------------------------------------------------------------
// Line fixups.

const char *genelf_read_master_linefix(FILE *f, uint64_t offset, int32_t elf_class)
{
    // The caller must neither release this buffer nor keep the pointer across another call.
    // Clearing it first makes every early return below an empty string.
    static char record[32];
    std::memset(record, 0, sizeof record);
    // With an offset, the type word there is checked and consumed, so the record begins 4 bytes
    // after it. At the current position no type word is read, so the stream must already stand at
    // the record itself.
    if (offset != kCurrentPosition) {
        if (BytesAfter(f, offset) < 4) {
            genelf_error(kUnexpectedEof);
            return record;
        }
        gen_safe_fseek64(nullptr, f, static_cast<int64_t>(offset), SEEK_SET);
        uint32_t type = genelf_read_u32(f);
        if (type != 6 && type != 7) {
            genelf_error("genelf_read_master_linefix: unexpected type");
            return record;
        }
    }
    uint32_t size;
    if (elf_class == 32) {
        size = 16;
    } else if (elf_class == 64) {
        size = 28;
    } else {
        genelf_bad_class();
        return record;
    }
    // A short read may have left part of the record behind, so the buffer is cleared again to keep
    // the result empty.
    if (!genelf_read_block(f, record, size))
        std::memset(record, 0, sizeof record);
    // size is at most 28, so the terminator lies inside the 32 bytes. The record is raw data and
    // may hold zero bytes of its own, so its length follows from the class and not from strlen.
    record[size] = 0;
    return record;
}
