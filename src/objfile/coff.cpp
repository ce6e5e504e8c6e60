// COFF, PE and ECOFF records.
#include "objfile/coff.h"

#include <cstring>
#include <initializer_list>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "platform/platfs.h"

// Moves COFF, PE and ECOFF records between a stdio stream and structs one field at a time, so
// struct padding and host byte order play no part in the number fields. COFF and ECOFF fields
// follow the process-wide byte order kept here, while PE fields are little-endian whatever it
// says. coff_read_file_header must come first for a COFF file: it resets the shared state, then
// settles the byte order, the target id flag and the symbol entry size that the later calls use.
// Because that state is shared, work on two files of different order cannot be interleaved.
int32_t coff_byte_order = COFF_ORDER_UNKNOWN;
// Set by the magic 0x00C2 in either byte order. It adds a target id to the file header, and turns
// the section header's counts into 32-bit fields followed by two more 16-bit fields.
bool coff_target_id_flag = false;
// Stays 0 until a file header has been read; coff_read_symbol refuses indexed reads while it is 0.
uint32_t coff_symbol_entry_size = 0;

namespace {

// n bytes assembled in the given order; -1 (value 0) at end of file.
int32_t ReadOrdered(FILE *f, int n, bool big, uint64_t *out)
{
    // The bytes 12 34 give 0x1234 in big order and 0x3412 in little order. A field cut off by the
    // end of the file yields 0, not the part already read, and the bytes consumed are not put
    // back.
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
        int c = getc(f);
        if (c == EOF) {
            *out = 0;
            return -1;
        }
        if (big)
            value = (value << 8) | static_cast<uint8_t>(c);
        else
            value |= uint64_t(static_cast<uint8_t>(c)) << (8 * i);
    }
    *out = value;
    return 0;
}

void WriteOrdered(FILE *f, int n, bool big, uint64_t value)
{
    // The mask keeps one byte per step, so the sign extension of a negative char passed in by
    // PeWriter never reaches the file. Results of putc are not examined; a failed write shows only
    // in the stream's error flag.
    for (int i = 0; i < n; ++i)
        putc(static_cast<int>((value >> (big ? 8 * (n - 1 - i) : 8 * i)) & 0xFF), f);
}

bool ModuleBig()
{
    // An unknown order counts as big. coff_read_file_header builds on this: it reads all fields as
    // big and swaps them afterwards if the guess turns out to be little.
    return coff_byte_order != COFF_ORDER_LITTLE;
}

template <typename T>
int32_t ReadField(FILE *f, T *out, bool big)
{
    // The size of T decides how many bytes leave the stream, so changing the type of a struct
    // member changes the file layout that is read.
    uint64_t v = 0;
    int32_t r = ReadOrdered(f, sizeof(T), big, &v);
    *out = static_cast<T>(v);
    return r;
}

uint16_t Swap16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

uint32_t Swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

// PE fields: little-endian always. Each returns true once a field failed.
struct PeReader {
    // The failed flag is never cleared, so a caller can read a whole record and test it once at
    // the end. Fields past the end of the file become 0.
    FILE *f;
    bool failed = false;
    template <typename T>
    void operator()(T &field)
    {
        uint64_t v = 0;
        if (ReadOrdered(f, sizeof(T), false, &v) != 0)
            failed = true;
        field = static_cast<T>(v);
    }
    // For fields that take 8 bytes in PE32+ and 4 in PE32. The record holds 64 bits in both cases,
    // and the narrow form is zero-extended.
    void wide(uint64_t &field, bool plus)
    {
        if (plus) {
            (*this)(field);
        } else {
            uint32_t narrow = 0;
            (*this)(narrow);
            field = narrow;
        }
    }
};

// Has the same call shape as PeReader, so one field list serves both directions. It takes fields
// by value and therefore never changes the record.
struct PeWriter {
    FILE *f;
    template <typename T>
    void operator()(T field)
    {
        WriteOrdered(f, sizeof(T), false, static_cast<uint64_t>(field));
    }
    void wide(uint64_t field, bool plus)
    {
        if (plus)
            (*this)(field);
        else
            (*this)(static_cast<uint32_t>(field));
    }
};

}  // namespace

void coff_reset_state(void)
{
    coff_byte_order = COFF_ORDER_UNKNOWN;
    coff_target_id_flag = false;
    coff_symbol_entry_size = 0;
}

int32_t coff_read_u8(uint8_t *out, FILE *f)
{
    return ReadField(f, out, ModuleBig());
}

int32_t coff_read_u16(uint16_t *out, FILE *f)
{
    return ReadField(f, out, ModuleBig());
}

int32_t coff_read_u32(uint32_t *out, FILE *f)
{
    return ReadField(f, out, ModuleBig());
}

int32_t coff_read_u64(uint64_t *out, FILE *f)
{
    // Both words are read even if the first one fails. In big order the high word comes first: the
    // words 1 and 2 give 0x100000002, and in little order 0x200000001.
    uint32_t first = 0, second = 0;
    int32_t r1 = coff_read_u32(&first, f);
    int32_t r2 = coff_read_u32(&second, f);
    *out = ModuleBig() ? (uint64_t(first) << 32 | second) : (uint64_t(second) << 32 | first);
    // The end of the file is reported as every other reader reports it.
    if (r1 != 0 || r2 != 0) {
        *out = 0;
        return -1;
    }
    return 0;
}

void coff_write_u8(uint8_t value, FILE *f)
{
    WriteOrdered(f, 1, ModuleBig(), value);
}

void coff_write_u16(uint16_t value, FILE *f)
{
    WriteOrdered(f, 2, ModuleBig(), value);
}

void coff_write_u32(uint32_t value, FILE *f)
{
    WriteOrdered(f, 4, ModuleBig(), value);
}

void coff_write_u64(uint64_t value, FILE *f)
{
    if (ModuleBig()) {
        coff_write_u32(static_cast<uint32_t>(value >> 32), f);
        coff_write_u32(static_cast<uint32_t>(value), f);
    } else {
        coff_write_u32(static_cast<uint32_t>(value), f);
        coff_write_u32(static_cast<uint32_t>(value >> 32), f);
    }
}

uint32_t coff_long_name_offset(const char *name)
{
    // Four leading zero bytes mark a name kept in the string table, with its offset in the next
    // four. The offset is taken in host order, as the section and symbol readers store it. A
    // result of 0 stands both for an inline name and for an offset of 0.
    if (std::memcmp(name, "\0\0\0\0", 4) != 0)
        return 0;
    uint32_t offset;
    std::memcpy(&offset, name + 4, 4);
    return offset;
}

// ---------------------------------------------------------------------------
// File header.

bool coff_classify_magic(uint16_t *magic, int32_t *order_out)
{
    // Both lists hold the magic as it looks when its two bytes are read in big order, so the
    // caller has to read it that way before the order is known.
    static const uint16_t kBig[] = {0x0088, 0x0089, 0x0103, 0x0150, 0x0151, 0x0152,
                                    0x0165, 0x016D, 0x01C0, 0x01C2, 0x01C3, 0x01C4,
                                    0x02DF, 0x0500, 0x1133, 0x71C2, 0xC301, 0xC401};
    // These are byte-swapped values: a file starting with 4C 01 arrives as 0x4C01 and leaves as
    // 0x014C.
    static const uint16_t kLittle[] = {0x000A, 0x0701, 0x4401, 0x4501, 0x4601, 0x4701,
                                       0x4A01, 0x4C01, 0x4D01, 0x6101, 0x6201, 0x6486,
                                       0x6601, 0x8501, 0xC270, 0xC370, 0xC371, 0xC470};
    int32_t order = COFF_ORDER_UNKNOWN;
    if (*magic == 0x00C2) {
        order = COFF_ORDER_BIG;
        coff_target_id_flag = true;
    } else if (*magic == 0xC200) {
        order = COFF_ORDER_LITTLE;
        coff_target_id_flag = true;
        *magic = 0x00C2;
    } else {
        for (uint16_t m : kBig) {
            if (m == *magic)
                order = COFF_ORDER_BIG;
        }
        // The loop goes on after a match with the swapped magic. That works because no entry's
        // swapped form is itself in this list; a new entry must keep to this or the value would be
        // swapped back.
        for (uint16_t m : kLittle) {
            if (m == *magic) {
                order = COFF_ORDER_LITTLE;
                *magic = Swap16(*magic);
            }
        }
    }
    // An unknown magic leaves the module's order as it was, and only order_out and the result tell
    // the caller.
    if (order != COFF_ORDER_UNKNOWN)
        coff_byte_order = order;
    if (order_out)
        *order_out = order;
    return order != COFF_ORDER_UNKNOWN;
}

int32_t coff_read_file_header(FILE *f, bool report, uint32_t *magic_out, uint32_t *nscns_out,
                              uint32_t *timdat_out, uint32_t *symptr_out, uint32_t *nsyms_out,
                              uint32_t *opthdr_out, uint32_t *flags_out, uint32_t *target_out)
{
    // Clears what an earlier file left behind. Otherwise an unknown magic would keep the old order
    // and the guess below would be skipped.
    coff_reset_state();
    uint16_t magic = 0, nscns = 0, opthdr = 0, flags = 0, target = 0;
    uint32_t timdat = 0, symptr = 0, nsyms = 0;
    // Read as big explicitly, as coff_classify_magic expects. The order it sets then applies to
    // every following field.
    int32_t bad = ReadField(f, &magic, true);
    coff_classify_magic(&magic, nullptr);
    bad |= coff_read_u16(&nscns, f);
    bad |= coff_read_u32(&timdat, f);
    bad |= coff_read_u32(&symptr, f);
    bad |= coff_read_u32(&nsyms, f);
    bad |= coff_read_u16(&opthdr, f);
    bad |= coff_read_u16(&flags, f);
    if (coff_target_id_flag)
        bad |= coff_read_u16(&target, f);

    // The guess tries the strongest hint first. An optional header size with exactly one zero byte
    // decides: a size of 28 reads as 0x001C in a big file and as 0x1C00 in a little one. Next
    // comes the section count, where 3 reads as 0x0003 or 0x0300, and a count of 0 means big.
    if (coff_byte_order == COFF_ORDER_UNKNOWN) {
        bool big;
        if (opthdr != 0 && ((opthdr >> 8) == 0) != ((opthdr & 0xFF) == 0)) {
            big = (opthdr >> 8) == 0;
        } else if ((nscns >> 8) == 0 || (nscns & 0xFF) == 0) {
            big = (nscns >> 8) == 0;
        } else if (symptr != 0) {
            // A symbol table pointer beyond the end of the file must have been read in the wrong
            // order. If it fits as read in big order, big is chosen only when the swapped value
            // does not fit; if both fit, the choice is little.
            int64_t here = gen_ftell64(f);
            int64_t size = here + static_cast<int64_t>(plat_stream_bytes_after(f, here));
            int32_t size32 = static_cast<int32_t>(size);
            if (static_cast<int32_t>(symptr) > size32)
                big = false;
            else
                big = static_cast<int32_t>(Swap32(symptr)) > size32;
        } else {
            // The last resort compares the same flag bits in both orders: 0x0200 gives big, but
            // 0x0201 gives little, since its swapped form 0x0102 has 0x100 under the mask.
            big = (flags & 0x380) == 0x200 && (Swap16(flags) & 0x380) != 0x100;
        }
        if (report)
            gen_warning("unknown magic number, guessing %s endian byte order.",
                        big ? "big" : "little");
        coff_byte_order = big ? COFF_ORDER_BIG : COFF_ORDER_LITTLE;
        if (!big) {
            // The fields were read as big because the order was unknown, so each one is swapped
            // here. The order set above takes care of later reads.
            magic = Swap16(magic);
            nscns = Swap16(nscns);
            opthdr = Swap16(opthdr);
            flags = Swap16(flags);
            target = Swap16(target);
            timdat = Swap32(timdat);
            symptr = Swap32(symptr);
            nsyms = Swap32(nsyms);
        }
    }
    if (report && flags_out && !(flags & 1))
        gen_warning("object file is relocatable");
    // The bytes coff_read_symbol consumes for one entry: 8 for the name, 4 for the value, 2 each
    // for section number and type, 1 each for storage class and auxiliary count.
    coff_symbol_entry_size = 18;
    // The outputs are stored even when the header was cut short, with 0 for the missing fields, so
    // the result has to be checked before they are used.
    if (magic_out)
        *magic_out = magic;
    if (nscns_out)
        *nscns_out = nscns;
    if (timdat_out)
        *timdat_out = timdat;
    if (symptr_out)
        *symptr_out = symptr;
    if (nsyms_out)
        *nsyms_out = nsyms;
    if (opthdr_out)
        *opthdr_out = opthdr;
    if (flags_out)
        *flags_out = flags;
    if (target_out)
        *target_out = target;
    return bad ? -1 : 0;
}

void coff_write_file_header(FILE *f, uint32_t magic, uint32_t nscns, uint32_t timdat,
                            uint32_t symptr, uint32_t nsyms, uint32_t opthdr, uint32_t flags,
                            uint32_t target_id)
{
    // The magic is given in host form and takes the module's byte order on the way out: 0x014C
    // becomes 4C 01 in a little file. The header is 20 bytes long, or 22 with the target id.
    coff_write_u16(static_cast<uint16_t>(magic), f);
    coff_write_u16(static_cast<uint16_t>(nscns), f);
    coff_write_u32(timdat, f);
    coff_write_u32(symptr, f);
    coff_write_u32(nsyms, f);
    coff_write_u16(static_cast<uint16_t>(opthdr), f);
    coff_write_u16(static_cast<uint16_t>(flags), f);
    if (coff_target_id_flag)
        coff_write_u16(static_cast<uint16_t>(target_id), f);
}

// ---------------------------------------------------------------------------
// Section headers.

namespace {

// Reads every field of a section header; true when all were there.
bool ReadSectionFields(FILE *f, coff_section_header *r)
{
    // The name is copied as raw bytes, since whether it is text or a string table offset is known
    // only after looking at it.
    bool ok = std::fread(r->name, 1, 8, f) == 8;
    uint32_t *words[] = {&r->s_paddr, &r->s_vaddr, &r->s_size,
                         &r->s_scnptr, &r->s_relptr, &r->s_lnnoptr};
    for (uint32_t *w : words)
        ok &= coff_read_u32(w, f) == 0;
    if (coff_target_id_flag) {
        ok &= coff_read_u32(&r->s_nreloc, f) == 0;
        ok &= coff_read_u32(&r->s_nlnno, f) == 0;
    } else {
        // Without the target id the counts take 16 bits in the file, so they pass through a 16-bit
        // variable into the wider members.
        uint16_t n = 0;
        ok &= coff_read_u16(&n, f) == 0;
        r->s_nreloc = n;
        ok &= coff_read_u16(&n, f) == 0;
        r->s_nlnno = n;
    }
    ok &= coff_read_u32(&r->s_flags, f) == 0;
    if (coff_target_id_flag) {
        ok &= coff_read_u16(&r->s_reserved, f) == 0;
        ok &= coff_read_u16(&r->s_page, f) == 0;
    }
    // A long name's offset came in as raw bytes, so it is turned to host order here for
    // coff_long_name_offset. An inline name may fill all eight bytes, which is why a terminator
    // goes into a ninth.
    if (std::memcmp(r->name, "\0\0\0\0", 4) == 0) {
        uint32_t offset = 0;
        std::memcpy(&offset, r->name + 4, 4);
        if (ModuleBig())
            offset = __builtin_bswap32(offset);  // file order to host order
        std::memcpy(r->name + 4, &offset, 4);
    } else {
        r->name[8] = 0;
    }
    return ok;
}

void WriteSectionFields(FILE *f, const coff_section_header *r, bool *name_ok)
{
    uint32_t long_name = coff_long_name_offset(r->name);
    // Reverses the reader: the offset sits in the record in host order and must go through
    // coff_write_u32 to regain the file's order, so copying the eight bytes would be wrong in a
    // big file.
    if (std::memcmp(r->name, "\0\0\0\0", 4) == 0) {
        coff_write_u32(0, f);
        coff_write_u32(long_name, f);
        *name_ok = !ferror(f);
    } else {
        *name_ok = std::fwrite(r->name, 1, 8, f) == 8;
    }
    for (uint32_t w : {r->s_paddr, r->s_vaddr, r->s_size, r->s_scnptr, r->s_relptr, r->s_lnnoptr})
        coff_write_u32(w, f);
    if (coff_target_id_flag) {
        coff_write_u32(r->s_nreloc, f);
        coff_write_u32(r->s_nlnno, f);
    } else {
        // Only the low 16 bits are kept, so in this form the counts must not exceed 65535.
        coff_write_u16(static_cast<uint16_t>(r->s_nreloc), f);
        coff_write_u16(static_cast<uint16_t>(r->s_nlnno), f);
    }
    coff_write_u32(r->s_flags, f);
    if (coff_target_id_flag) {
        coff_write_u16(r->s_reserved, f);
        coff_write_u16(r->s_page, f);
    }
}

}  // namespace

int32_t coff_read_section_header(FILE *f, coff_section_header *r)
{
    std::memset(r, 0, sizeof *r);
    return ReadSectionFields(f, r) ? 0 : -1;
}

void coff_read_section_header_unchecked(FILE *f, coff_section_header *r)
{
    // The record is not cleared first and a short read is not reported, so name bytes missing from
    // the file keep what the caller had there.
    ReadSectionFields(f, r);
}

int32_t coff_write_section_header(FILE *f, const coff_section_header *r)
{
    bool name_ok = false;
    WriteSectionFields(f, r, &name_ok);
    // The result speaks for the name alone; a failure while writing the later fields has to be
    // looked for with ferror.
    return name_ok ? 0 : -1;
}

void coff_write_section_header_unchecked(FILE *f, const coff_section_header *r)
{
    bool name_ok;
    WriteSectionFields(f, r, &name_ok);
}

// ---------------------------------------------------------------------------
// Symbols and strings.

int32_t coff_read_symbol(FILE *f, int64_t table_offset, int64_t index, coff_symbol *r)
{
    // An index of -1 reads the entry at the current position, which allows a sequential walk.
    // Other indexes count entries from the table's start: with 18-byte entries, index 3 of a table
    // at 1000 lies at 1054.
    if (table_offset < 1 || index < -1)
        return -1;
    if (index >= 0) {
        if (coff_symbol_entry_size == 0)
            return -1;
        if (gen_fseek64(f, table_offset + int64_t(coff_symbol_entry_size) * index, SEEK_SET) != 0)
            return -1;
    }
    std::memset(r, 0, sizeof *r);
    if (std::fread(r->name, 1, 4, f) != 4)
        return -1;
    if (std::memcmp(r->name, "\0\0\0\0", 4) != 0) {
        if (std::fread(r->name + 4, 1, 4, f) != 4)
            return -1;
        r->name[8] = 0;
    } else {
        // Read through coff_read_u32, the offset is already in host order when stored, matching
        // what the section reader leaves in its name.
        uint32_t offset = 0;
        if (coff_read_u32(&offset, f) != 0)
            return -1;
        std::memcpy(r->name + 4, &offset, 4);
    }
    uint16_t scnum = 0, type = 0;
    int32_t bad = coff_read_u32(&r->n_value, f);
    bad |= coff_read_u16(&scnum, f);
    bad |= coff_read_u16(&type, f);
    bad |= coff_read_u8(&r->n_sclass, f);
    bad |= coff_read_u8(&r->n_numaux, f);
    // The cast restores negative section numbers: 0xFFFF becomes -1.
    r->n_scnum = static_cast<int16_t>(scnum);
    r->n_type = type;
    return bad ? -1 : 0;
}

const char *coff_read_string(FILE *f, int64_t table_offset, int64_t offset)
{
    // The result points into this one buffer, so the next call overwrites it; copy the string to
    // keep it. Longer strings are cut to 1023 characters.
    static char text[1024];
    if (gen_fseek64(f, table_offset + offset, SEEK_SET) != 0)
        return nullptr;
    size_t n = 0;
    for (;;) {
        int c = getc(f);
        if (c == EOF) {
            // The end of the file right at the start gives null, whereas a string that lacks its
            // terminator is returned as far as it goes. An empty string gives "" and not null.
            if (n == 0)
                return nullptr;
            break;
        }
        if (c == 0 || n == sizeof text - 1)
            break;
        text[n++] = static_cast<char>(c);
    }
    text[n] = 0;
    return text;
}

// ---------------------------------------------------------------------------
// PE.

int32_t pe_check_signature(FILE *f)
{
    // Offsets are taken from the current position, so an image embedded in a larger file can be
    // tested. The result is 0 for a PE image and 1 otherwise.
    const int64_t start = gen_ftell64(f);
    char mz[2] = {};
    uint8_t word[4] = {};
    char pe[4] = {};
    int32_t result = 1;
    if (std::fread(mz, 1, 2, f) == 2 && mz[0] == 'M' && mz[1] == 'Z' &&
        gen_fseek64(f, start + 60, SEEK_SET) == 0 && std::fread(word, 1, 4, f) == 4) {
        // The PE header's offset, stored at byte 60, is little-endian, so it is assembled by hand,
        // independent of the module's byte order.
        uint32_t lfanew = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 |
                          uint32_t(word[3]) << 24;
        if (gen_fseek64(f, start + lfanew, SEEK_SET) == 0 && std::fread(pe, 1, 4, f) == 4 &&
            std::memcmp(pe, "PE\0\0", 4) == 0)
            result = 0;
    }
    // A short file sets the end-of-file flag during the probe. Clearing it and seeking back lets
    // the caller go on as if nothing had been read.
    clearerr(f);
    gen_fseek64(f, start, SEEK_SET);
    return result;
}

namespace {

template <typename Fields>
void FileHeaderFields(pe_file_header *r, Fields &&field)
{
    // The order of these calls is the file layout, for reading and writing alike, and each
    // member's type gives its width. The same holds for the other field lists below.
    field(r->Machine);
    field(r->NumberOfSections);
    field(r->TimeDateStamp);
    field(r->PointerToSymbolTable);
    field(r->NumberOfSymbols);
    field(r->SizeOfOptionalHeader);
    field(r->Characteristics);
}

template <typename Fields>
void SectionFields(pe_section_header *r, Fields &&field)
{
    for (char &c : r->Name)
        field(c);
    field(r->VirtualSize);
    field(r->VirtualAddress);
    field(r->SizeOfRawData);
    field(r->PointerToRawData);
    field(r->PointerToRelocations);
    field(r->PointerToLinenumbers);
    field(r->NumberOfRelocations);
    field(r->NumberOfLinenumbers);
    field(r->Characteristics);
}

template <typename Fields>
void DebugFields(pe_debug_directory *r, Fields &&field)
{
    field(r->Characteristics);
    field(r->TimeDateStamp);
    field(r->MajorVersion);
    field(r->MinorVersion);
    field(r->Type);
    field(r->SizeOfData);
    field(r->AddressOfRawData);
    field(r->PointerToRawData);
}

// The optional header up to and including NumberOfRvaAndSizes; false when
// the declared size ends it after the fields common to both forms.
template <typename Fields>
bool OptionalFields(pe_optional_header *r, uint32_t declared_size, Fields &field)
{
    // The file holds 16 bits here, so the value goes through a 16-bit variable. A reader fills it
    // and a writer leaves it unchanged, so storing it back suits both; Subsystem is handled the
    // same way.
    uint16_t magic16 = static_cast<uint16_t>(r->Magic);
    field(magic16);
    r->Magic = magic16;
    // 523 is 0x20B, the PE32+ magic. That form has no BaseOfData and widens the image base and the
    // stack and heap sizes to 8 bytes.
    const bool plus = r->Magic == 523;
    field(r->MajorLinkerVersion);
    field(r->MinorLinkerVersion);
    field(r->SizeOfCode);
    field(r->SizeOfInitializedData);
    field(r->SizeOfUninitializedData);
    field(r->AddressOfEntryPoint);
    field(r->BaseOfCode);
    if (!plus)
        field(r->BaseOfData);
    if (declared_size < 92)
        return false;
    field.wide(r->ImageBase, plus);
    field(r->SectionAlignment);
    field(r->FileAlignment);
    field(r->MajorOperatingSystemVersion);
    field(r->MinorOperatingSystemVersion);
    field(r->MajorImageVersion);
    field(r->MinorImageVersion);
    field(r->MajorSubsystemVersion);
    field(r->MinorSubsystemVersion);
    field(r->Win32VersionValue);
    field(r->SizeOfImage);
    field(r->SizeOfHeaders);
    field(r->CheckSum);
    uint16_t subsystem = static_cast<uint16_t>(r->Subsystem);
    field(subsystem);
    r->Subsystem = subsystem;
    field(r->DllCharacteristics);
    field.wide(r->SizeOfStackReserve, plus);
    field.wide(r->SizeOfStackCommit, plus);
    field.wide(r->SizeOfHeapReserve, plus);
    field.wide(r->SizeOfHeapCommit, plus);
    field(r->LoaderFlags);
    field(r->NumberOfRvaAndSizes);
    return true;
}

}  // namespace

int32_t pe_read_file_header(pe_file_header *r, FILE *f)
{
    PeReader read{f};
    FileHeaderFields(r, read);
    return read.failed ? 1 : 0;
}

int32_t pe_read_data_directory(pe_data_directory *r, FILE *f)
{
    PeReader read{f};
    read(r->VirtualAddress);
    read(r->Size);
    return read.failed ? 1 : 0;
}

int32_t pe_read_optional_header(pe_optional_header *r, uint32_t declared_size, FILE *f)
{
    // Clearing the record makes an early return leave no directories and an empty list. It also
    // drops any list the record still owned, so call pe_free_optional_header before reusing one.
    std::memset(r, 0, sizeof *r);
    PeReader read{f};
    if (!OptionalFields(r, declared_size, read))
        return read.failed ? 1 : 0;
    if (read.failed)
        return 1;
    // The count is widened to 64 bits for the size test, since 0x20000000 entries of 8 bytes would
    // wrap to 0 in 32 bits.
    uint32_t count = r->NumberOfRvaAndSizes;
    // Directories the file cannot hold are a short read, found before one
    // entry is allocated for each of a lying count.
    if (uint64_t(count) * 8 > plat_stream_bytes_after(f, gen_ftell64(f)))
        return 1;
    uint32_t i = 0;
    // The fixed array is used only when it can be filled completely. A count of 20 puts 16 entries
    // there and 4 in the list, while a count of 3 puts all three in the list.
    if (count >= 16) {
        for (; i < 16; ++i) {
            if (pe_read_data_directory(&r->DataDirectory[i], f) != 0)
                return 1;
            r->DataDirectory[i].next = i + 1 < 16 ? &r->DataDirectory[i + 1] : nullptr;
        }
    }
    pe_data_directory **tail = &r->more;
    for (; i < count; ++i) {
        auto *entry = static_cast<pe_data_directory *>(gen_calloc_hook(1, sizeof(pe_data_directory)));
        if (!entry)
            return 1;
        *tail = entry;
        // The entry is linked before it is read, so after a failure the list still owns it and
        // pe_free_optional_header can release it. Callers should therefore free the record after a
        // failed read too.
        tail = &entry->next;
        if (pe_read_data_directory(entry, f) != 0)
            return 1;
    }
    return 0;
}

void pe_free_optional_header(pe_optional_header *r)
{
    pe_data_directory *d = r->more;
    while (d) {
        // The link is fetched before its entry is freed. With the head reset afterwards, a second
        // call finds nothing to do.
        pe_data_directory *next = d->next;
        gen_free_hook(d);
        d = next;
    }
    r->more = nullptr;
}

int32_t pe_read_section_header(pe_section_header *r, FILE *f)
{
    PeReader read{f};
    SectionFields(r, read);
    return read.failed ? 1 : 0;
}

int32_t pe_read_debug_directory(pe_debug_directory *r, FILE *f)
{
    PeReader read{f};
    DebugFields(r, read);
    return read.failed ? 1 : 0;
}

int32_t pe_read_export_directory(pe_export_directory *r, FILE *f)
{
    PeReader read{f};
    read(r->Characteristics);
    read(r->TimeDateStamp);
    read(r->MajorVersion);
    read(r->MinorVersion);
    read(r->Name);
    read(r->Base);
    read(r->NumberOfFunctions);
    read(r->NumberOfNames);
    read(r->AddressOfFunctions);
    read(r->AddressOfNames);
    read(r->AddressOfNameOrdinals);
    return read.failed ? 1 : 0;
}

uint32_t pe_section_file_size(const pe_section_header *r)
{
    // A section with no raw data pointer takes no file space. Otherwise the smaller size counts,
    // so padding is left out: virtual 0x1234 and raw 0x1400 give 0x1234. A virtual size of 0 means
    // not filled in, and the raw size is used.
    if (r->PointerToRawData == 0 || (r->VirtualSize == 0 && r->SizeOfRawData == 0))
        return 0;
    if (r->VirtualSize == 0)
        return r->SizeOfRawData;
    return static_cast<int32_t>(r->VirtualSize) < static_cast<int32_t>(r->SizeOfRawData)
               ? r->VirtualSize
               : r->SizeOfRawData;
}

void pe_write_file_header(const pe_file_header *r, FILE *f)
{
    // The cast only satisfies the shared field list; PeWriter takes copies, so the record stays
    // unchanged.
    FileHeaderFields(const_cast<pe_file_header *>(r), PeWriter{f});
}

void pe_write_data_directory(const pe_data_directory *r, FILE *f)
{
    PeWriter write{f};
    write(r->VirtualAddress);
    write(r->Size);
}

void pe_write_optional_header(const pe_optional_header *r, uint32_t declared_size, FILE *f)
{
    // OptionalFields assigns Magic and Subsystem back, so it works on a copy. The copy shares the
    // directory list with the original and must not be freed.
    pe_optional_header copy = *r;
    PeWriter write{f};
    if (!OptionalFields(&copy, declared_size, write))
        return;
    uint32_t i = 0;
    // Follows the reader's split: the array is written only for counts of 16 or more, and the list
    // supplies the rest. NumberOfRvaAndSizes has already been written, so the list must hold as
    // many entries as it promises.
    if (r->NumberOfRvaAndSizes >= 16) {
        for (; i < 16; ++i)
            pe_write_data_directory(&r->DataDirectory[i], f);
    }
    for (const pe_data_directory *d = r->more; d && i < r->NumberOfRvaAndSizes; d = d->next, ++i)
        pe_write_data_directory(d, f);
}

void pe_write_section_header(const pe_section_header *r, FILE *f)
{
    SectionFields(const_cast<pe_section_header *>(r), PeWriter{f});
}

void pe_write_debug_directory(const pe_debug_directory *r, FILE *f)
{
    DebugFields(const_cast<pe_debug_directory *>(r), PeWriter{f});
}

// ---------------------------------------------------------------------------
// ECOFF.

namespace {

// Uses the module's byte order and discards the read result. The ECOFF readers therefore report no
// failure; fields past the end of the file are simply 0.
struct ModuleReader {
    FILE *f;
    template <typename T>
    void operator()(T &field)
    {
        ReadField(f, &field, ModuleBig());
    }
};

uint32_t Bits(uint32_t word, int lsb, int width)
{
    // Bit 0 is the lowest bit of the word after its byte order has been settled. The width must
    // stay below 32, as a shift by 32 is undefined.
    return (word >> lsb) & ((1u << width) - 1);
}

}  // namespace

void ecoff_read_section_header(FILE *f, ecoff_section_header *r)
{
    ModuleReader read{f};
    // A partly read name is replaced by zeros. No terminator is added, so a name of eight
    // characters has to be handled by length.
    if (std::fread(r->s_name, 1, 8, f) != 8)
        std::memset(r->s_name, 0, 8);
    for (uint64_t *w : {&r->s_paddr, &r->s_vaddr, &r->s_size, &r->s_scnptr, &r->s_relptr,
                        &r->s_lnnoptr})
        read(*w);
    read(r->s_nreloc);
    read(r->s_nlnno);
    read(r->s_flags);
}

void ecoff_read_symbolic_header(FILE *f, ecoff_symbolic_header *r)
{
    ModuleReader read{f};
    read(r->magic);
    read(r->vstamp);
    // The 32-bit counts all come before the 64-bit sizes and offsets in the file, so grouping each
    // count with its offset would break the layout.
    for (uint32_t *w : {&r->ilineMax, &r->idnMax, &r->ipdMax, &r->isymMax, &r->ioptMax,
                        &r->iauxMax, &r->issMax, &r->issExtMax, &r->ifdMax, &r->crfd,
                        &r->iextMax})
        read(*w);
    for (uint64_t *w : {&r->cbLine, &r->cbLineOffset, &r->cbDnOffset, &r->cbPdOffset,
                        &r->cbSymOffset, &r->cbOptOffset, &r->cbAuxOffset, &r->cbSsOffset,
                        &r->cbSsExtOffset, &r->cbFdOffset, &r->cbRfdOffset, &r->cbExtOffset})
        read(*w);
}

void ecoff_read_local_symbol(FILE *f, ecoff_local_symbol *r)
{
    ModuleReader read{f};
    uint32_t word = 0;
    read(r->value);
    read(r->iss);
    read(word);
    // The word 0x1043 gives st 3, sc 1 and index 1. Bit 11 lies between sc and index and is
    // dropped.
    r->st = Bits(word, 0, 6);
    r->sc = Bits(word, 6, 5);
    r->index = Bits(word, 12, 20);
}

void ecoff_read_external_symbol(FILE *f, ecoff_external_symbol *r)
{
    ModuleReader read{f};
    // The local symbol comes first in the file and reads its own fields from the same stream,
    // which leaves the position at the flag word.
    ecoff_read_local_symbol(f, &r->asym);
    uint32_t word = 0;
    read(word);
    r->jmptbl = Bits(word, 0, 1);
    r->cobol_main = Bits(word, 1, 1);
    r->weakext = Bits(word, 2, 1);
    read(r->ifd);
}

void ecoff_read_file_descriptor(FILE *f, ecoff_file_descriptor *r)
{
    ModuleReader read{f};
    for (uint64_t *w : {&r->adr, &r->cbLineOffset, &r->cbLine, &r->cbSs})
        read(*w);
    for (uint32_t *w : {&r->rss, &r->issBase, &r->isymBase, &r->csym, &r->ilineBase, &r->cline,
                        &r->ioptBase, &r->copt, &r->ipdFirst, &r->cpd, &r->iauxBase, &r->caux,
                        &r->rfdBase, &r->crfd})
        read(*w);
    uint32_t word = 0, reserved = 0;
    read(word);
    // Its value is not kept, but reading it moves the stream past the field, so that a following
    // descriptor starts at the right place.
    read(reserved);
    // The word 0x0281 gives lang 1, fBigendian 1 and glevel 2, with fMerge and fReadin 0.
    r->lang = Bits(word, 0, 5);
    r->fMerge = Bits(word, 5, 1);
    r->fReadin = Bits(word, 6, 1);
    r->fBigendian = Bits(word, 7, 1);
    r->glevel = Bits(word, 8, 2);
}

void ecoff_read_procedure_descriptor(FILE *f, ecoff_procedure_descriptor *r)
{
    ModuleReader read{f};
    read(r->adr);
    read(r->cbLineOffset);
    for (uint32_t *w : {&r->isym, &r->iline, &r->regmask, &r->regoffset, &r->iopt, &r->fregmask,
                        &r->fregoffset, &r->frameoffset, &r->lnLow, &r->lnHigh})
        read(*w);
    uint32_t word = 0;
    read(word);
    // The widths 8, 1, 1, 1, 13 and 8 add up to the full 32 bits, so widening one field means
    // moving its neighbours.
    r->gp_prologue = Bits(word, 0, 8);
    r->gp_used = Bits(word, 8, 1);
    r->reg_frame = Bits(word, 9, 1);
    r->prof = Bits(word, 10, 1);
    r->reserved = Bits(word, 11, 13);
    r->localoff = Bits(word, 24, 8);
    read(r->framereg);
    read(r->pcreg);
}
