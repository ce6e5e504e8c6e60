// The ELF writer.
#include "objfile/genelf_write.h"

#include <climits>
#include <cstring>
#include <initializer_list>

#include "base/gensafefile.h"

namespace {

// Turns ELF headers, symbols, relocations and section bodies, held mostly as 64-bit records, into
// file bytes of the class and byte order wanted. Multi-byte fields go through WriteField, which
// reads the shared genelf_byte_order, so that must be set before anything is written; the
// identification bytes and raw section bodies are copied as they are. For class 32 the wide values
// are checked before being narrowed, and a value too large makes the call report an overflow and
// return 0. genelf_writeXheader and genelf_write_section_data also change the section headers they
// are given, so the section header table has to be written from those headers afterwards.
bool Fits32(uint64_t v)
{
    return v <= 0xFFFFFFFFull;
}

// All values fit 32 bits; otherwise the overflow is reported.
bool AllFit32(std::initializer_list<uint64_t> values)
{
    for (uint64_t v : values) {
        // Stops at the first value that is too large, so one call reports at most one overflow
        // however many values fail.
        if (!Fits32(v)) {
            genelf_overflow();
            return false;
        }
    }
    return true;
}

bool OrderSet()
{
    if (genelf_byte_order == GENELF_ORDER_UNSET) {
        genelf_error("internal, endian not set");
        return false;
    }
    return true;
}

// Emits the value a byte at a time by shifting, so the result does not depend on the host's byte
// order. With two bytes, 0x1234 goes out as 12 34 in big order (shifts 8, 0) and as 34 12 in the
// other (shifts 0, 8). When no order is set, an error is reported and nothing is written; the
// caller gets no status back.
void WriteField(FILE *f, uint64_t value, int bytes)
{
    if (!OrderSet())
        return;
    const bool big = genelf_byte_order == GENELF_ORDER_BIG;
    for (int i = 0; i < bytes; ++i)
        putc(static_cast<int>((value >> (big ? 8 * (bytes - 1 - i) : 8 * i)) & 0xFF), f);
}

bool GoodClass(int32_t elf_class)
{
    if (elf_class == 32 || elf_class == 64)
        return true;
    genelf_bad_class();
    return false;
}

// A word of the class's width.
void WriteWord(FILE *f, uint64_t value, int32_t elf_class)
{
    // The 32-bit branch drops the upper half without a check, so callers must pass class 32 values
    // through AllFit32 first.
    if (elf_class == 64)
        genelf_write_u64(f, value);
    else
        genelf_write_u32(f, static_cast<uint32_t>(value));
}

}  // namespace

void genelf_write_u16(FILE *f, uint16_t value)
{
    WriteField(f, value, 2);
}

void genelf_write_u32(FILE *f, uint32_t value)
{
    WriteField(f, value, 4);
}

void genelf_write_u64(FILE *f, uint64_t value)
{
    WriteField(f, value, 8);
}

void genelf_write_u32_array(FILE *f, const uint32_t *words, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        genelf_write_u32(f, words[i]);
}

int32_t genelf_write_bytes(FILE *f, const void *data, uint64_t size)
{
    // Tested before the pointer, so an empty body succeeds even when data is null.
    if (size == 0)
        return 1;
    if (!data)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (size != 0) {
        // fwrite may take fewer bytes than asked; the loop carries on from where it stopped and
        // gives up only when a call makes no progress at all.
        size_t done = std::fwrite(p, 1, static_cast<size_t>(size), f);
        if (done == 0)
            return 0;
        p += done;
        size -= done;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Headers.

int32_t genelf_writeXheader(FILE *f, const ElfXHeader *x, Elf64_Shdr *section0, int32_t elf_class)
{
    if (!GoodClass(elf_class))
        return 0;
    Elf64_Ehdr h;
    std::memcpy(h.e_ident, x->e_ident, EI_NIDENT);
    h.e_type = x->e_type;
    h.e_machine = x->e_machine;
    h.e_version = x->e_version;
    h.e_entry = x->e_entry;
    h.e_phoff = x->e_phoff;
    h.e_shoff = x->e_shoff;
    h.e_flags = x->e_flags;
    h.e_ehsize = x->e_ehsize;
    h.e_phentsize = x->e_phentsize;
    h.e_phnum = x->e_phnum;
    h.e_shentsize = x->e_shentsize;
    // Both casts may cut the value: 70000 sections would become 4464. That does no harm, because
    // any value from SHN_LORESERVE up is replaced below before the header is written.
    h.e_shnum = static_cast<uint16_t>(x->e_shnum);
    h.e_shstrndx = static_cast<uint16_t>(x->e_shstrndx);
    // A name-table index that does not fit goes through section 0 whatever
    // the count, as the reading side resolves 0xffff.
    const bool count_escape = x->e_shnum >= SHN_LORESERVE;
    const bool index_escape = x->e_shstrndx >= SHN_LORESERVE;
    // Section 0 is needed only when one of the values has to be escaped, so a null section0 is
    // accepted for ordinary files.
    if (count_escape || index_escape) {
        if (!section0) {
            genelf_error("genelf_writeXheader: Unable to write ELF header");
            return 0;
        }
        // A stored count of 0 tells a reader to take the real one from sh_size of section 0. As
        // section0 is changed in memory only, this call must come before the section headers are
        // written.
        if (count_escape) {
            section0->sh_size = x->e_shnum;
            h.e_shnum = 0;
        }
        if (index_escape) {
            section0->sh_link = x->e_shstrndx;
            h.e_shstrndx = SHN_XINDEX;
        }
    }
    return genelf_writeheader(f, &h, elf_class);
}

int32_t genelf_writeheader(FILE *f, const Elf64_Ehdr *h, int32_t elf_class)
{
    if (!GoodClass(elf_class))
        return 0;
    if (elf_class == 32 && !AllFit32({h->e_entry, h->e_phoff, h->e_shoff}))
        return 0;
    // The identification bytes below do not pass through WriteField, so without this test an unset
    // order would leave them in the file with no fields after them.
    if (!OrderSet())
        return 0;
    gen_safe_fwrite(nullptr, h->e_ident, 1, EI_NIDENT, f);
    genelf_write_u16(f, h->e_type);
    genelf_write_u16(f, h->e_machine);
    genelf_write_u32(f, h->e_version);
    WriteWord(f, h->e_entry, elf_class);
    WriteWord(f, h->e_phoff, elf_class);
    WriteWord(f, h->e_shoff, elf_class);
    genelf_write_u32(f, h->e_flags);
    for (uint16_t v : {h->e_ehsize, h->e_phentsize, h->e_phnum, h->e_shentsize, h->e_shnum,
                       h->e_shstrndx})
        genelf_write_u16(f, v);
    return 1;
}

int32_t genelf_writeprogheaders(FILE *f, const Elf64_Phdr *headers, uint64_t count,
                                int32_t elf_class)
{
    if (!GoodClass(elf_class))
        return 0;
    for (uint64_t i = 0; i < count; ++i) {
        const Elf64_Phdr &p = headers[i];
        // The two classes order the fields differently: p_flags comes second in a 64-bit record
        // but next to last, just before p_align, in a 32-bit one.
        if (elf_class == 64) {
            genelf_write_u32(f, p.p_type);
            genelf_write_u32(f, p.p_flags);
            for (uint64_t v : {p.p_offset, p.p_vaddr, p.p_paddr, p.p_filesz, p.p_memsz, p.p_align})
                genelf_write_u64(f, v);
            continue;
        }
        // Each header is checked just before it is written, so when a later one fails the earlier
        // ones are already in the file.
        if (!AllFit32({p.p_offset, p.p_vaddr, p.p_paddr, p.p_filesz, p.p_memsz, p.p_align}))
            return 0;
        genelf_write_u32(f, p.p_type);
        for (uint64_t v : {p.p_offset, p.p_vaddr, p.p_paddr, p.p_filesz, p.p_memsz})
            genelf_write_u32(f, static_cast<uint32_t>(v));
        genelf_write_u32(f, p.p_flags);
        genelf_write_u32(f, static_cast<uint32_t>(p.p_align));
    }
    return 1;
}

int32_t genelf_writesectionheaders(FILE *f, const Elf64_Shdr *headers, uint64_t count,
                                   int32_t elf_class)
{
    if (!GoodClass(elf_class))
        return 0;
    for (uint64_t i = 0; i < count; ++i) {
        const Elf64_Shdr &s = headers[i];
        // sh_name, sh_type, sh_link and sh_info are left out of the check because they are 32 bits
        // wide in both classes.
        if (elf_class == 32 && !AllFit32({s.sh_flags, s.sh_addr, s.sh_offset, s.sh_size,
                                          s.sh_addralign, s.sh_entsize}))
            return 0;
        genelf_write_u32(f, s.sh_name);
        genelf_write_u32(f, s.sh_type);
        for (uint64_t v : {s.sh_flags, s.sh_addr, s.sh_offset, s.sh_size})
            WriteWord(f, v, elf_class);
        genelf_write_u32(f, s.sh_link);
        genelf_write_u32(f, s.sh_info);
        WriteWord(f, s.sh_addralign, elf_class);
        WriteWord(f, s.sh_entsize, elf_class);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Symbols and relocations.

void elf_writesymbols32(FILE *f, const Elf32_Sym *records, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        const Elf32_Sym &s = records[i];
        genelf_write_u32(f, s.st_name);
        genelf_write_u32(f, s.st_value);
        genelf_write_u32(f, s.st_size);
        putc(s.st_info, f);
        putc(s.st_other, f);
        genelf_write_u16(f, s.st_shndx);
    }
}

int32_t genelf_writesymbols(FILE *f, const Elf64_Sym *symbols, uint64_t count, int32_t elf_class)
{
    if (!GoodClass(elf_class))
        return 0;
    if (elf_class == 32) {
        // The whole table is checked in a pass of its own before the first record goes out, so an
        // overflow in the last symbol leaves no partial table behind.
        if (!AllFit32({count}))
            return 0;
        // Values and sizes are checked like every other narrowed field: a
        // cut address would name another place without a word said.
        for (uint64_t i = 0; i < count; ++i) {
            if (!AllFit32({symbols[i].st_value, symbols[i].st_size}))
                return 0;
        }
        for (uint64_t i = 0; i < count; ++i) {
            const Elf64_Sym &s = symbols[i];
            Elf32_Sym n = {s.st_name, static_cast<uint32_t>(s.st_value),
                           static_cast<uint32_t>(s.st_size), s.st_info, s.st_other, s.st_shndx};
            elf_writesymbols32(f, &n, 1);
        }
        return 1;
    }
    // The 64-bit record puts st_info, st_other and st_shndx ahead of the value and size, while the
    // 32-bit one has them at the end.
    for (uint64_t i = 0; i < count; ++i) {
        const Elf64_Sym &s = symbols[i];
        genelf_write_u32(f, s.st_name);
        putc(s.st_info, f);
        putc(s.st_other, f);
        genelf_write_u16(f, s.st_shndx);
        genelf_write_u64(f, s.st_value);
        genelf_write_u64(f, s.st_size);
    }
    return 1;
}

namespace {

// Shared by both relocation forms, which differ only in the addend. The callback is called with
// false to check an entry and with true to write its addend; class 64 skips the check, as nothing
// is narrowed. In class 32 both checks come before the entry's first byte, so a failing entry is
// never half written, though earlier entries remain in the file.
template <typename Entry, typename Addend>
int32_t WriteRelocations(FILE *f, const Entry *entries, uint64_t count, int32_t elf_class,
                         Addend addend)
{
    if (!GoodClass(elf_class))
        return 0;
    for (uint64_t i = 0; i < count; ++i) {
        const Entry &e = entries[i];
        if (elf_class == 64) {
            genelf_write_u64(f, e.r_offset);
            genelf_write_u64(f, e.r_info);
            addend(e, true);
            continue;
        }
        // A 32-bit r_info has 24 bits for the symbol and 8 for the type, against 32 each here.
        // Symbol 5 with type 2 arrives as 0x500000002 and leaves as 0x502.
        const uint64_t symbol = e.r_info >> 32, type = e.r_info & 0xFFFFFFFFull;
        if (!Fits32(e.r_offset) || symbol > 0xFFFFFF || type > 0xFF) {
            genelf_overflow();
            return 0;
        }
        if (!addend(e, false))
            return 0;
        genelf_write_u32(f, static_cast<uint32_t>(e.r_offset));
        genelf_write_u32(f, static_cast<uint32_t>(symbol << 8 | type));
        addend(e, true);
    }
    return 1;
}

}  // namespace

// These entries carry no addend, so the callback has nothing to check or write and just reports
// success.
int32_t genelf_writerel(FILE *f, const Elf64_Rel *entries, uint64_t count, int32_t elf_class)
{
    return WriteRelocations(f, entries, count, elf_class, [](const Elf64_Rel &, bool) {
        return true;
    });
}

int32_t genelf_writerela(FILE *f, const Elf64_Rela *entries, uint64_t count, int32_t elf_class)
{
    return WriteRelocations(f, entries, count, elf_class, [&](const Elf64_Rela &e, bool write) {
        if (!write) {
            // Checked before the entry is written.
            if (e.r_addend < INT32_MIN || e.r_addend > INT32_MAX) {
                genelf_overflow();
                return false;
            }
            return true;
        }
        // Negative addends keep their two's complement form at either width: -4 becomes FFFFFFFC
        // in class 32.
        if (elf_class == 64)
            genelf_write_u64(f, static_cast<uint64_t>(e.r_addend));
        else
            genelf_write_u32(f, static_cast<uint32_t>(static_cast<int32_t>(e.r_addend)));
        return true;
    });
}

// ---------------------------------------------------------------------------
// Section bodies.

int32_t genelf_write_section_data(FILE *f, Elf64_Shdr *header, const void *data,
                                  uint64_t *offset, int32_t elf_class)
{
    if (!header || !offset)
        return 0;
    if (!GoodClass(elf_class))
        return 0;
    if (elf_class == 32 && !AllFit32({header->sh_addralign, header->sh_size}))
        return 0;
    const uint64_t align = header->sh_addralign;
    if (align > 1) {
        // Gives the distance to the next multiple of align, which must be a power of two for the
        // masks to work. With align 8, offset 13 gives 7 & (8 - 5) = 3 and moves to 16; offset 16
        // gives 7 & 8 = 0, so an aligned offset gets no padding.
        uint64_t pad = (align - 1) & (align - (*offset & (align - 1)));
        for (uint64_t i = 0; i < pad; ++i)
            putc(0, f);
        *offset += pad;
    }
    // Checked again here because the padding may have moved the offset past 32 bits.
    if (elf_class == 32 && !AllFit32({*offset}))
        return 0;
    header->sh_offset = *offset;
    // A NOBITS section takes no room in the file, so the next body may start at the same offset.
    if (header->sh_type != SHT_NOBITS)
        *offset += header->sh_size;
    // An empty section records offset 0, but any alignment padding has already been written and
    // counted in *offset.
    if (header->sh_size == 0) {
        header->sh_offset = 0;
        return 1;
    }
    const uint64_t entsize = header->sh_entsize;
    switch (header->sh_type) {
    case SHT_NULL:
    case SHT_NOBITS:
        return 1;
    case SHT_PROGBITS:
    case SHT_STRTAB:
    case 7:   // SHT_NOTE
    case 17:  // SHT_GROUP
        return genelf_write_bytes(f, data, header->sh_size);
    default:
        break;
    }
    // These four types hold multi-byte fields and must be written record by record in the target
    // order. Any type neither here nor in the switch above returns 0.
    const bool table = header->sh_type == SHT_SYMTAB || header->sh_type == 4 ||
                       header->sh_type == 9 || header->sh_type == SHT_SYMTAB_SHNDX;
    // The entry size divides the size: a table without one is refused.
    if (!table || entsize == 0 || !data)
        return 0;
    // The count of in-memory records to read from data, so sh_entsize must match their size: 72
    // bytes of 24-byte records give 3.
    const uint64_t count = header->sh_size / entsize;
    switch (header->sh_type) {
    case SHT_SYMTAB:
        if (elf_class == 32) {
            // A 32-bit symbol takes 4 + 4 + 4 + 1 + 1 + 2 = 16 bytes, and the header is made to
            // describe that form.
            header->sh_entsize = 16;
            header->sh_size = count * 16;
        }
        return genelf_writesymbols(f, static_cast<const Elf64_Sym *>(data), count, elf_class);
    case 4:
        return genelf_writerela(f, static_cast<const Elf64_Rela *>(data), count, elf_class);
    case 9:
        return genelf_writerel(f, static_cast<const Elf64_Rel *>(data), count, elf_class);
    default:
        // What remains is the SHT_SYMTAB_SHNDX table, a plain array of 32-bit section indexes with
        // the same layout in both classes.
        genelf_write_u32_array(f, static_cast<const uint32_t *>(data), count);
        return 1;
    }
}
