// a.out reader and writer.
#include "objfile/bsd_aout.h"

#include <climits>
#include <cstring>
#include <initializer_list>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "base/gensort.h"
#include "objfile/genelf.h"
#include "objfile/genelf_io.h"
#include "objfile/genelf_write.h"
#include "objfile/objkind.h"

namespace {

// Reads a BSD a.out image into a bsd_exec record, edits its symbol list, and writes header,
// symbols and strings back. bsd_read_header comes first: it sets the byte order for the word reads
// and calls Bsd_Init, which derives the file offsets that the section, relocation and symbol
// readers use. Symbols are loaded once, on demand, and sorting, removal and sizing then work on
// that array in place. Sizing also needs the addresses from bsd_compute_addresses, computed while
// symbol values are still addresses. The record owns all its blocks until bsd_free.
constexpr uint16_t kOmagic = 0407, kNmagic = 0410, kZmagic = 0413;

// An exact multiple stays as it is: with a page of 0x2000, 0x2100 gives 0x4000 and 0x4000 gives
// 0x4000. The page must not be 0.
uint32_t RoundUp(uint32_t value, uint32_t page)
{
    return (value + page - 1) / page * page;
}

char *Copy(const char *text)
{
    if (!text)
        return nullptr;
    return static_cast<char *>(gen_memdup(text, std::strlen(text) + 1));
}

// size bytes at offset in a new block; null (nothing allocated) when the
// file does not hold them.
uint8_t *ReadBlock(FILE *f, uint32_t offset, uint32_t size)
{
    if (size == 0 || size > genelf_internal::BytesAfter(f, offset))
        return nullptr;
    gen_safe_fseek64(nullptr, f, offset, SEEK_SET);
    uint8_t *block = static_cast<uint8_t *>(gen_calloc_hook(1, size));
    // A short read still returns the block; the stream's flags are cleared so that later reads are
    // not stopped by them.
    if (block && std::fread(block, 1, size, f) != size)
        clearerr(f);
    return block;
}

int32_t CompareValues(void *, const void *a, const void *b)
{
    // Never "equal": equal values keep no defined order.
    return static_cast<const bsd_nlist *>(a)->n_value > static_cast<const bsd_nlist *>(b)->n_value
               ? 1
               : -1;
}

// The value of a common symbol is a size, not an address, so these go in a group of their own
// after the others.
int32_t CompareCommonLast(void *, const void *a, const void *b)
{
    const bsd_nlist *x = static_cast<const bsd_nlist *>(a);
    const bsd_nlist *y = static_cast<const bsd_nlist *>(b);
    bool cx = bsd_symbol_is_common(x), cy = bsd_symbol_is_common(y);
    if (cx != cy)
        return cx ? 1 : -1;
    return x->n_value > y->n_value ? 1 : -1;
}

// The context is the record that Sort hands to gen_sort; it is needed to reach the string table. A
// symbol without a readable name compares as empty and comes first.
int32_t CompareNames(void *context, const void *a, const void *b)
{
    const bsd_exec *r = static_cast<const bsd_exec *>(context);
    const char *x = bsd_symbol_name(r, static_cast<const bsd_nlist *>(a));
    const char *y = bsd_symbol_name(r, static_cast<const bsd_nlist *>(b));
    return std::strcmp(x ? x : "", y ? y : "");
}

void Sort(bsd_exec *r, gen_compare_fn compare)
{
    if (r->symbols && r->symbol_count > 1)
        gen_sort(r, r->symbols, static_cast<uint64_t>(r->symbol_count), sizeof(bsd_nlist),
                 compare, nullptr);
}

}  // namespace

int32_t Bsd_LongToInt32(int32_t value)
{
    return value;
}

uint32_t Bsd_LongToUInt32(uint32_t value)
{
    return value;
}

// An out-of-range value is reported, yet the call still returns its low 32 bits: 0x100000001 gives
// 1.
int32_t Bsd_Int64ToLong(int64_t value)
{
    if (value < INT32_MIN || value > INT32_MAX)
        gen_error("Bsd_Int64ToLong: value truncated");
    return static_cast<int32_t>(value);
}

// With a null record a new one is allocated and belongs to the caller; an offset of -1 means the
// current position. On failure a record passed in comes back cleared, while one allocated here is
// released.
bsd_exec *bsd_read_header(FILE *f, bsd_exec *record, const char *first_name,
                          const char *second_name, int64_t offset)
{
    bsd_exec *r = record ? record : static_cast<bsd_exec *>(gen_calloc_hook(1, sizeof(bsd_exec)));
    if (!r)
        return nullptr;
    // Clears without releasing, so a record that was in use has to go through bsd_free first.
    std::memset(r, 0, sizeof *r);
    if (offset == -1)
        offset = gen_ftell64(f);
    else
        gen_safe_fseek64(nullptr, f, offset, SEEK_SET);
    r->first_name = Copy(first_name);
    r->second_name = Copy(second_name);
    r->header_offset = Bsd_Int64ToLong(offset);
    // The header words below are read from where this call leaves the stream; there is no further
    // seek.
    FileKindRecord *kind = IdentifyObjectFile(f, first_name);
    if (!kind || kind->kind != OBJ_KIND_AOUT) {
        bsd_free(r);
        if (!record)
            gen_free_hook(r);
        return nullptr;
    }
    r->big_endian = kind->data_big_endian;
    genelf_byte_order = r->big_endian ? GENELF_ORDER_BIG : GENELF_ORDER_LITTLE;
    // The first word holds two fields: 0x0064010B gives a_mid 0x64 and a_magic 0x10B, which is
    // 0413 in octal.
    uint32_t first = genelf_read_u32(f);
    r->a_mid = static_cast<uint16_t>(first >> 16);
    r->a_magic = static_cast<uint16_t>(first);
    r->a_text = genelf_read_u32(f);
    r->a_data = genelf_read_u32(f);
    r->a_bss = genelf_read_u32(f);
    r->a_syms = genelf_read_u32(f);
    r->a_entry = genelf_read_u32(f);
    r->a_trsize = genelf_read_u32(f);
    r->a_drsize = genelf_read_u32(f);
    clearerr(f);
    Bsd_Init(r);
    return r;
}

void Bsd_Init(bsd_exec *r)
{
    // A symbol takes 12 bytes in the file; a remainder is dropped, so 30 bytes count as 2 symbols.
    r->symbol_count = static_cast<int32_t>(r->a_syms / 12);
    const uint32_t machine = r->a_mid & 0xFF;
    // Exactly one layout flag ends up set, and each branch gives a page size other than 0, as
    // RoundUp and the division in bsd_compute_addresses require.
    r->dynamic_layout = r->plain_omagic_layout = r->large_page_layout = 0;
    if (machine == 3 && (r->a_mid & 0x8000) && r->a_magic == kZmagic) {
        r->dynamic_layout = 1;
        r->page_size = 8192;
    } else if ((machine == 0 || machine == 100) && r->a_magic == kOmagic) {
        r->plain_omagic_layout = 1;
        r->page_size = 8192;
    } else {
        r->large_page_layout = 1;
        r->page_size = 0x20000;
    }
    uint32_t *rel = r->relative_offsets;
    // With the 0413 magic the text includes the header and starts at 0; otherwise it follows the
    // 32 header bytes. An 0407 file with text 100, data 40, text relocations 8 and symbols 24 has
    // data at 132, text relocations at 132 + 40 = 172, data relocations and symbols at 180, and
    // strings at 204.
    rel[BSD_TEXT] = r->a_magic == kZmagic ? 0 : 32;
    rel[BSD_DATA] = rel[BSD_TEXT] + r->a_text;
    if (r->large_page_layout && r->a_magic == kZmagic)
        rel[BSD_DATA] = RoundUp(rel[BSD_TEXT] + r->a_text, r->page_size);
    // Uses the data offset as it stands at this point; the final one is only set further down, so
    // the order of these statements matters.
    rel[BSD_TEXT_RELOCS] = rel[BSD_DATA] + r->a_data;
    rel[BSD_DATA_RELOCS] = rel[BSD_TEXT_RELOCS] + r->a_trsize;
    rel[BSD_SYMBOLS] = rel[BSD_TEXT] + r->a_text + r->a_data + r->a_trsize + r->a_drsize;
    rel[BSD_STRINGS] = rel[BSD_SYMBOLS] + r->a_syms;
    if (r->a_magic == kOmagic || r->a_magic == kNmagic)
        rel[BSD_DATA] = rel[BSD_TEXT] + r->a_text;
    else if (r->a_magic == kZmagic)
        rel[BSD_DATA] = RoundUp(rel[BSD_TEXT] + r->a_text, r->page_size);
    else
        gen_fatal(1, "[Bsd_Init] bad magic");
    // The header may lie inside a larger file such as an archive, so the readers seek by these
    // sums and not by the relative offsets.
    for (int i = 0; i < 6; ++i)
        r->absolute_offsets[i] = rel[i] + static_cast<uint32_t>(r->header_offset);
}

// The header has no section addresses, so they are worked out from the entry point, the sizes and
// the layout. The result is kept after the first call. Make that call before
// bsd_compute_symbol_sizes, because the symbol values are taken as addresses here.
void bsd_compute_addresses(FILE *f, bsd_exec *r)
{
    if (r->addresses_computed)
        return;
    r->addresses_computed = 1;
    uint32_t *a = r->addresses;
    if (r->dynamic_layout) {
        // An entry below 8192 means an image based at 0. With entry 0x2020 and text size 0x3000
        // the text starts at 0x2000 and the data at 0x5000 rounded up, 0x6000.
        a[BSD_TEXT_START] = (r->a_magic == kZmagic && r->a_entry < 8192) ? 0 : 8192;
        a[BSD_DATA_START] = r->a_magic == kOmagic
                                ? a[BSD_TEXT_START] + r->a_text
                                : RoundUp(a[BSD_TEXT_START] + r->a_text, 8192);
    } else if (r->large_page_layout && r->a_entry == 8192) {
        a[BSD_TEXT_START] = 8192;
        a[BSD_DATA_START] = RoundUp(r->a_text, r->page_size);
    } else {
        // The entry point is taken to lie in the first page of the text, so rounding it down gives
        // the start.
        a[BSD_TEXT_START] = r->a_entry / r->page_size * r->page_size;
        a[BSD_DATA_START] = r->a_magic == kOmagic
                                ? a[BSD_TEXT_START] + r->a_text
                                : RoundUp(a[BSD_TEXT_START] + r->a_text, r->page_size);
    }
    // The ends depend on the starts, so this runs again once symbols have moved a start.
    auto follow = [&]() {
        a[BSD_TEXT_END] = a[BSD_TEXT_START] + r->a_text;
        a[BSD_BSS_START] = a[BSD_DATA_START] + r->a_data;
        a[BSD_END] = a[BSD_BSS_START] + r->a_bss;
    };
    follow();
    // These layouts keep the computed addresses; only the large-page layout is corrected from the
    // symbols.
    if (r->dynamic_layout || r->plain_omagic_layout)
        return;
    bsd_load_symbols(f, r);
    bool text = false, data = false, bss = false;
    uint32_t text_min = 0, data_min = 0, bss_min = 0;
    for (int32_t i = 0; r->symbols && i < r->symbol_count; ++i) {
        const bsd_nlist &s = r->symbols[i];
        // The flag is needed because 0 is a possible address and cannot mark an unset minimum.
        auto take = [&](bool &seen, uint32_t &min) {
            if (!seen || s.n_value < min)
                min = s.n_value;
            seen = true;
        };
        // Each section has two type codes, the odd one being the external form. The lowest value
        // found in a section becomes its start.
        if (s.n_type == 4 || s.n_type == 5)
            take(text, text_min);
        else if (s.n_type == 6 || s.n_type == 7)
            take(data, data_min);
        else if (s.n_type == 8 || s.n_type == 9)
            take(bss, bss_min);
    }
    if (text)
        a[BSD_TEXT_START] = text_min;
    if (data)
        a[BSD_DATA_START] = data_min;
    follow();
    // Comes after the second follow call, which would overwrite both values.
    if (bss) {
        a[BSD_BSS_START] = bss_min;
        a[BSD_END] = bss_min + r->a_bss;
    }
}

bsd_nlist *bsd_read_nlist(FILE *f, bsd_nlist *buffer, uint32_t count, int64_t offset)
{
    if (offset != -1)
        gen_safe_fseek64(nullptr, f, offset, SEEK_SET);
    // Gives back buffer as passed, so null here with a count of 0 is not a failure.
    if (count == 0)
        return buffer;
    // A count the file cannot hold is refused before anything is allocated.
    if (!genelf_internal::TableFits(f, static_cast<uint64_t>(gen_ftell64(f)), count, 12))
        return nullptr;
    bsd_nlist *out =
        buffer ? buffer : static_cast<bsd_nlist *>(gen_calloc_hook(count, sizeof(bsd_nlist)));
    if (!out)
        return nullptr;
    // Read field by field, so neither the byte order nor the padding of bsd_nlist has to match the
    // 12-byte file record.
    for (uint32_t i = 0; i < count; ++i) {
        out[i].n_strx = genelf_read_u32(f);
        out[i].n_type = static_cast<uint8_t>(getc(f));
        out[i].n_other = static_cast<uint8_t>(getc(f));
        out[i].n_desc = genelf_read_u16(f);
        out[i].n_value = genelf_read_u32(f);
    }
    return out;
}

int32_t bsd_load_symbols(FILE *f, bsd_exec *r)
{
    if (r->symbols_loaded)
        return r->symbol_count;
    // Set before the work, so a failed load is not tried again; the count of 0 then stands for it.
    r->symbols_loaded = 1;
    if (r->symbol_count > 0) {
        r->symbols = bsd_read_nlist(f, nullptr, static_cast<uint32_t>(r->symbol_count),
                                    r->absolute_offsets[BSD_SYMBOLS]);
        if (!r->symbols)
            r->symbol_count = 0;
    }
    if (r->symbol_count > 0) {
        const uint32_t at = r->absolute_offsets[BSD_STRINGS];
        gen_safe_fseek64(nullptr, f, at, SEEK_SET);
        const int32_t size = static_cast<int32_t>(genelf_read_u32(f));
        // A size the file cannot hold (or shorter than its own size word)
        // leaves no string table, as a negative one does.
        if (size >= 4 && static_cast<uint64_t>(size) <= genelf_internal::BytesAfter(f, at)) {
            r->string_table = static_cast<char *>(gen_calloc_hook(1, uint64_t(size) + 1));
            // Goes back to the size word, because n_strx counts from there: the first string has
            // index 4.
            gen_safe_fseek64(nullptr, f, at, SEEK_SET);
            if (r->string_table && std::fread(r->string_table, 1, size_t(size), f) != size_t(size))
                clearerr(f);
            r->string_table_size = size;
        }
        clearerr(f);
    } else {
        r->string_table_size = 0;
        // An empty table with size 0 makes bsd_symbol_name refuse every index.
        r->string_table = static_cast<char *>(gen_calloc_hook(1, 1));
    }
    return r->symbol_count;
}

// With the 0413 magic the block begins with the file header, since the text offset is then 0.
void bsd_read_text(FILE *f, bsd_exec *r)
{
    r->text = ReadBlock(f, r->absolute_offsets[BSD_TEXT], r->a_text);
}

void bsd_read_data(FILE *f, bsd_exec *r)
{
    r->data = ReadBlock(f, r->absolute_offsets[BSD_DATA], r->a_data);
}

void bsd_read_text_relocations(FILE *f, bsd_exec *r)
{
    if (r->a_trsize)
        r->text_relocations = ReadBlock(f, r->absolute_offsets[BSD_TEXT_RELOCS], r->a_trsize);
}

void bsd_read_data_relocations(FILE *f, bsd_exec *r)
{
    if (r->a_drsize)
        r->data_relocations = ReadBlock(f, r->absolute_offsets[BSD_DATA_RELOCS], r->a_drsize);
}

bsd_nlist *bsd_symbol_at(bsd_exec *r, int32_t index)
{
    if (!r->symbols || index < 0 || index >= r->symbol_count)
        return nullptr;
    return &r->symbols[index];
}

// Null for an index outside the table and for a string with no NUL before the table's end, so
// callers must expect null. The pointer lasts as long as the string table.
const char *bsd_symbol_name(const bsd_exec *r, const bsd_nlist *s)
{
    if (!r->string_table || !s || s->n_strx >= static_cast<uint32_t>(r->string_table_size))
        return nullptr;
    const char *name = r->string_table + s->n_strx;
    return std::memchr(name, 0, r->string_table_size - s->n_strx) ? name : nullptr;
}

// A type below 2 is undefined: with value 0 it is a plain reference, with another value a common
// block of that size.
bool bsd_symbol_is_common(const bsd_nlist *s)
{
    return s->n_type < 20 &&
           ((s->n_type < 2 && s->n_value != 0) || s->n_type == 18 || s->n_type == 19);
}

void bsd_sort_by_value(bsd_exec *r)
{
    Sort(r, CompareValues);
}

void bsd_sort_common_last(bsd_exec *r)
{
    Sort(r, CompareCommonLast);
}

void bsd_sort_by_name(bsd_exec *r)
{
    Sort(r, CompareNames);
}

// Replaces each address by the distance to the next symbol, so the array must be in ascending
// order of value. Symbols at 0x2000 and 0x2040 with the image ending at 0x2100 get 0x40 and 0xC0.
// Types above 30 and common symbols are passed over and keep their values.
void bsd_compute_symbol_sizes(bsd_exec *r)
{
    bsd_nlist *previous = nullptr;
    for (int32_t i = 0; r->symbols && i < r->symbol_count; ++i) {
        bsd_nlist *s = &r->symbols[i];
        if (s->n_type > 30 || bsd_symbol_is_common(s))
            continue;
        // previous is changed only after the next address has been read from s, which itself still
        // holds an address.
        if (previous)
            previous->n_value = s->n_value - previous->n_value;
        previous = s;
    }
    // The last symbol runs to the end of the image, so bsd_compute_addresses must have been
    // called.
    if (previous)
        previous->n_value = r->addresses[BSD_END] - previous->n_value;
}

void bsd_sort_and_size(bsd_exec *r)
{
    bsd_sort_by_value(r);
    bsd_compute_symbol_sizes(r);
    // The values are sizes by now, so this second sort orders the symbols by size.
    bsd_sort_by_value(r);
}

int32_t bsd_remove_symbols(bsd_exec *r, bsd_symbol_predicate predicate)
{
    if (!predicate || !r->symbols)
        return r->symbol_count;
    int32_t kept = 0;
    for (int32_t i = 0; i < r->symbol_count; ++i) {
        // True from the predicate means removal. The rest move down and keep their order.
        if (!predicate(r, &r->symbols[i]))
            r->symbols[kept++] = r->symbols[i];
    }
    if (kept != r->symbol_count) {
        r->symbol_count = kept;
        // The block may move, so pointers obtained from bsd_symbol_at are no longer valid
        // afterwards.
        r->symbols = static_cast<bsd_nlist *>(
            gen_realloc_hook(r->symbols, int64_t(kept) * int64_t(sizeof(bsd_nlist))));
    }
    return kept;
}

int32_t bsd_remove_stabs(bsd_exec *r)
{
    return bsd_remove_symbols(r, [](const bsd_exec *, const bsd_nlist *s) {
        return s->n_type > 30;
    });
}

int32_t bsd_remove_stabs_and_line_symbols(bsd_exec *r)
{
    return bsd_remove_symbols(r, [](const bsd_exec *record, const bsd_nlist *s) {
        const char *name = bsd_symbol_name(record, s);
        // A symbol whose name cannot be read is judged by its type alone.
        return s->n_type > 30 || (name && std::strncmp(name, "..lin.", 6) == 0);
    });
}

// Releases what the record owns but not the record itself. Clearing it drops the loaded and
// computed flags too, so it can be filled again.
void bsd_free(bsd_exec *r)
{
    gen_free_hook(r->first_name);
    gen_free_hook(r->second_name);
    gen_free_hook(r->symbols);
    gen_free_hook(r->string_table);
    gen_free_hook(r->text);
    gen_free_hook(r->data);
    gen_free_hook(r->text_relocations);
    gen_free_hook(r->data_relocations);
    std::memset(r, 0, sizeof *r);
}

// Writes at the current position and takes the sizes as stored. After symbols have been removed
// the caller has to update a_syms, since bsd_remove_symbols changes only symbol_count.
void bsd_write_header(FILE *f, const bsd_exec *r)
{
    genelf_write_u32(f, uint32_t(r->a_mid) << 16 | r->a_magic);
    for (uint32_t w : {r->a_text, r->a_data, r->a_bss, r->a_syms, r->a_entry, r->a_trsize,
                       r->a_drsize})
        genelf_write_u32(f, w);
}

void bsd_write_nlist(FILE *f, const bsd_nlist *symbols, uint32_t count, uint32_t offset)
{
    // All bits set means the current position, as -1 does for the 64-bit offsets.
    if (offset != 0xFFFFFFFFu)
        gen_safe_fseek64(nullptr, f, offset, SEEK_SET);
    for (uint32_t i = 0; i < count; ++i) {
        const bsd_nlist &s = symbols[i];
        genelf_write_u32(f, s.n_strx);
        putc(s.n_type, f);
        putc(s.n_other, f);
        genelf_write_u16(f, s.n_desc);
        genelf_write_u32(f, s.n_value);
    }
}

void bsd_write_strings(FILE *f, const char *strings, int64_t offset, uint32_t size)
{
    if (offset != -1)
        gen_safe_fseek64(nullptr, f, offset, SEEK_SET);
    // The stored size includes its own four bytes: 10 bytes of strings are written as 14. The
    // n_strx values must count them as well.
    genelf_write_u32(f, size + 4);
    if (size)
        gen_safe_fwrite(nullptr, strings, 1, static_cast<int32_t>(size), f);
}
