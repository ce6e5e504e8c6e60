// The ELF library's reading core: shared state and failures, field readers,
// probes, file, program and section headers, section names and lookup.
#include "objfile/genelf.h"


#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/gensafefile.h"
#include "base/genviewpath.h"
#include "objfile/genelf_io.h"
#include "platform/platfs.h"

using namespace genelf_internal;

// ReadIdent sets this from the header it has just accepted, and ReadField decodes by it. It is one
// setting for all streams, so a table must be read while the last accepted header is from an image
// of the same byte order.
int32_t genelf_byte_order = GENELF_ORDER_UNSET;

namespace {

// Chooses how genelf_error behaves: null ends the run with a message, a cell makes it store -1 and
// return. The cell belongs to the caller and must stay valid while it is registered.
int32_t *error_status = nullptr;

// No host hands out a block this large; asking for one is a lying size,
// refused before the allocator (which under a sanitizer would stop the run).
constexpr uint64_t kLargestBlock = 1ull << 40;

constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};

// A byte of a multi-byte field: end of file reads as 0xFF.
inline uint64_t FieldByte(FILE *f)
{
    // Narrowing to 8 bits keeps EOF (-1) from filling the upper bits of the widened value. The
    // caller has to test the stream to tell a real 0xFF from the end of the file.
    return static_cast<uint8_t>(getc(f));
}

// Assembles a field a byte at a time, so the host's own byte order does not matter. The bytes 12
// 34 give 0x1234 in big-endian order and 0x3412 in little-endian order.
uint64_t ReadField(FILE *f, int bytes)
{
    // With no order set, the result is 0 and no bytes are consumed, so the stream does not advance
    // past the field.
    if (genelf_byte_order == GENELF_ORDER_UNSET) {
        genelf_error("internal, endian not set");
        return 0;
    }
    uint64_t value = 0;
    if (genelf_byte_order == GENELF_ORDER_BIG) {
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | FieldByte(f);
    } else {
        // FieldByte returns 64 bits, which keeps the shift by 56 for the last byte of an 8-byte
        // field well defined.
        for (int i = 0; i < bytes; ++i)
            value |= FieldByte(f) << (8 * i);
    }
    return value;
}

// Cleanup for functions that take an optional buffer: a block is freed only if it is not the
// caller's own. With a null caller_buffer, any non-null block counts as owned.
void ReleaseIfOwned(void *block, const void *caller_buffer)
{
    if (block && block != caller_buffer)
        gen_free_hook(block);
}

// Reads the identification bytes at the current position and, as a side effect, sets the order for
// the multi-byte fields that follow. It has to come before them in both raw header readers.
bool ReadIdent(FILE *f, uint8_t *ident)
{
    if (std::fread(ident, 1, EI_NIDENT, f) != EI_NIDENT) {
        genelf_error(feof(f) ? kUnexpectedEof : "read failed");
        return false;
    }
    if (std::memcmp(ident, kMagic, 4) != 0) {
        genelf_error("bad elf magic number");
        return false;
    }
    // Set only after the magic matches, so a rejected file leaves the previous order in place. Any
    // EI_DATA value other than ELFDATA2MSB is taken as little-endian.
    genelf_byte_order = ident[EI_DATA] == ELFDATA2MSB ? GENELF_ORDER_BIG : GENELF_ORDER_LITTLE;
    return true;
}

// Copies field by field because the two layouts differ in width. e_ident is copied as it is, so
// its class byte still describes the 32-bit file, not the widened struct.
void WidenHeader(const Elf32_Ehdr &in, Elf64_Ehdr *out)
{
    std::memcpy(out->e_ident, in.e_ident, EI_NIDENT);
    out->e_type = in.e_type;
    out->e_machine = in.e_machine;
    out->e_version = in.e_version;
    out->e_entry = in.e_entry;
    out->e_phoff = in.e_phoff;
    out->e_shoff = in.e_shoff;
    out->e_flags = in.e_flags;
    out->e_ehsize = in.e_ehsize;
    out->e_phentsize = in.e_phentsize;
    out->e_phnum = in.e_phnum;
    out->e_shentsize = in.e_shentsize;
    out->e_shnum = in.e_shnum;
    out->e_shstrndx = in.e_shstrndx;
}

void WidenSection(const Elf32_Shdr &in, Elf64_Shdr *out)
{
    out->sh_name = in.sh_name;
    out->sh_type = in.sh_type;
    out->sh_flags = in.sh_flags;
    out->sh_addr = in.sh_addr;
    out->sh_offset = in.sh_offset;
    out->sh_size = in.sh_size;
    out->sh_link = in.sh_link;
    out->sh_info = in.sh_info;
    out->sh_addralign = in.sh_addralign;
    out->sh_entsize = in.sh_entsize;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bounds shared by the readers.

namespace genelf_internal {

const char kUnexpectedEof[] = "read failed, unexpected EOF";

uint64_t BytesAfter(FILE *f, uint64_t pos)
{
    return plat_stream_bytes_after(f, pos);
}

// Multiplies without wrapping, leaving *out untouched on failure. For size 8 the largest count
// allowed is 2^61 - 1, so 2^61 is refused. The test for size 0 avoids dividing by zero.
bool Product(uint64_t count, uint64_t size, uint64_t *out)
{
    if (size != 0 && count > ~0ull / size)
        return false;
    *out = count * size;
    return true;
}

// An empty table fits at any position, even past the end of the file. Otherwise its whole extent,
// padding between records included, must lie in the file.
bool TableFits(FILE *f, uint64_t pos, uint64_t count, uint64_t entsize)
{
    uint64_t bytes = 0;
    if (!Product(count, entsize, &bytes))
        return false;
    return bytes == 0 || bytes <= BytesAfter(f, pos);
}

uint64_t StartOf(FILE *f, uint64_t offset)
{
    return offset == kCurrentPosition ? static_cast<uint64_t>(gen_ftell64(f)) : offset;
}

// Checks the extent before moving, so a refused table leaves the stream where it was. Callers run
// this before they allocate, so a false count cannot cause a large request.
bool PositionTable(FILE *f, uint64_t offset, uint64_t count, uint64_t entsize)
{
    if (!TableFits(f, StartOf(f, offset), count, entsize)) {
        genelf_error(kUnexpectedEof);
        return false;
    }
    // For kCurrentPosition the stream already stands at the table, and the marker is not a real
    // offset to seek to.
    if (offset != kCurrentPosition)
        gen_safe_fseek64(nullptr, f, static_cast<int64_t>(offset), SEEK_SET);
    // Stale end-of-file or error flags would make ReadCompleted reject a table that was read
    // correctly.
    clearerr(f);
    return true;
}

// The field readers do not report a short read, so a caller reads a whole group of fields and
// tests the stream flags once here. This relies on the flags having been cleared before the group.
bool ReadCompleted(FILE *f)
{
    if (feof(f) || ferror(f)) {
        genelf_error(feof(f) ? kUnexpectedEof : "read failed");
        return false;
    }
    return true;
}

void Skip(FILE *f, uint64_t n)
{
    if (n != 0)
        gen_fseek64(f, static_cast<int64_t>(n), SEEK_CUR);
}

}  // namespace genelf_internal

// ---------------------------------------------------------------------------
// Failures and allocation.

void genelf_error(const char *format, const char *argument)
{
    // With a status cell set, this records -1, drops the message and returns, so the calling code
    // must still take its own failure path. Without one, errno selects which exit routine gets the
    // message, and a null argument becomes an empty string for %s.
    if (error_status) {
        *error_status = -1;
        return;
    }
    if (errno != 0)
        PERROR_EXIT(1, format, argument ? argument : "");
    else
        gen_fatal(1, format, argument ? argument : "");
}

void genelf_overflow(void)
{
    genelf_error("ELF file overflow");
}

void genelf_bad_class(void)
{
    genelf_error("Unexpected elfbits");
}

// Registering a cell also resets it to 0, so a later -1 belongs to calls made since then. Passing
// null goes back to ending the run on failure.
void genelf_set_error_status(int32_t *cell)
{
    error_status = cell;
    if (cell)
        *cell = 0;
}

int32_t *genelf_get_error_status(void)
{
    return error_status;
}

// Size 0 returns null without reporting an error. A null result from a reader built on this can
// therefore mean an empty request as well as a failure; the status cell tells them apart.
void *genelf_malloc(uint64_t size)
{
    if (size == 0)
        return nullptr;
    // A size above 2^40 takes the same path as a failed malloc, and so gets the same report.
    void *block = size <= kLargestBlock ? std::malloc(static_cast<size_t>(size)) : nullptr;
    if (!block) {
        // genelf_error accepts one string argument, so the number is turned into text first.
        char text[32];
        gen_snprintf(text, sizeof text, "%zd", static_cast<size_t>(size));
        genelf_error("out of memory allocating %s bytes", text);
    }
    return block;
}

void *genelf_calloc(uint64_t size)
{
    void *block = genelf_malloc(size);
    if (block)
        std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

// ---------------------------------------------------------------------------
// Field readers.

int32_t genelf_read_u8(FILE *f)
{
    // The result is 0 to 255, or -1 at end of file or on error. No byte order is needed, so this
    // works before a header has been read.
    int c = getc(f);
    return c == EOF ? -1 : c;
}

uint16_t genelf_read_u16(FILE *f)
{
    return static_cast<uint16_t>(ReadField(f, 2));
}

uint32_t genelf_read_u32(FILE *f)
{
    return static_cast<uint32_t>(ReadField(f, 4));
}

uint64_t genelf_read_u64(FILE *f)
{
    return ReadField(f, 8);
}

// Reads count values at the current position in the current byte order. A supplied buffer must
// have room for count entries; without one, the caller owns the returned block.
uint32_t *genelf_read_u32_array(FILE *f, uint32_t *buffer, uint64_t count)
{
    if (!buffer) {
        uint64_t bytes = 0;
        // A count that overflows or exceeds the rest of the file is refused before memory is
        // requested for it.
        if (!Product(count, 4, &bytes) || bytes > BytesAfter(f, gen_ftell64(f))) {
            genelf_error(kUnexpectedEof);
            return nullptr;
        }
        buffer = static_cast<uint32_t *>(genelf_malloc(bytes));
        if (!buffer)
            return nullptr;
    }
    for (uint64_t i = 0; i < count; ++i)
        buffer[i] = genelf_read_u32(f);
    return buffer;
}

void *genelf_read_block(FILE *f, void *buffer, uint64_t n)
{
    // An empty request with no buffer returns null without an error, while an empty request with a
    // buffer goes on and returns that buffer.
    if (n == 0 && !buffer)
        return nullptr;
    if (n > BytesAfter(f, gen_ftell64(f))) {
        genelf_error(kUnexpectedEof);
        return nullptr;
    }
    void *block = buffer ? buffer : genelf_malloc(n);
    if (!block)
        return nullptr;
    // A short read frees the block if it was allocated here. A caller's buffer is left to its
    // owner and may be partly filled.
    if (std::fread(block, 1, static_cast<size_t>(n), f) != n) {
        genelf_error(feof(f) ? kUnexpectedEof : "read failed");
        ReleaseIfOwned(block, buffer);
        return nullptr;
    }
    return block;
}

// ---------------------------------------------------------------------------
// Probes.

int32_t GetElfClass(FILE *f, int64_t offset, const char *name)
{
    // The class comes from one identification byte and the magic is not tested, so a 32 or 64 here
    // does not prove that the data is ELF; ReadIdent does that check.
    uint8_t ident[EI_NIDENT] = {};
    size_t got;
    if (f) {
        // The position is saved and restored, so a probe can be followed by a header read from the
        // same place. FindElfSection depends on this.
        int64_t saved = gen_ftell64(f);
        gen_safe_fseek64(name, f, offset, SEEK_SET);
        got = std::fread(ident, 1, EI_NIDENT, f);
        gen_safe_fseek64(name, f, saved, SEEK_SET);
    } else {
        FILE *own = gen_safe_fopen(name, "object file", "rb");
        got = std::fread(ident, 1, EI_NIDENT, own);
        gen_fclose(own);
    }
    // The class byte must have been read: with EI_CLASS at index 4, at least five bytes are
    // needed.
    if (got <= EI_CLASS)
        return -1;
    switch (ident[EI_CLASS]) {
    case ELFCLASS32:
        return 32;
    case ELFCLASS64:
        return 64;
    default:
        return -1;
    }
}

bool genelf_is_big_endian(FILE *f, const char *name)
{
    // Zero filling gives a short read a defined answer: the data byte stays 0 and the result is
    // false.
    uint8_t ident[EI_NIDENT] = {};
    if (f) {
        int64_t saved = gen_ftell64(f);
        // This probe looks at the start of the file wherever the stream stands, then returns to
        // the saved position. It does not change genelf_byte_order.
        if (saved != 0)
            gen_safe_fseek(name, f, 0, SEEK_SET);
        size_t got = std::fread(ident, 1, EI_NIDENT, f);
        (void)got;
        gen_safe_fseek64(name, f, saved, SEEK_SET);
    } else {
        FILE *own = gen_safe_fopen(name, "object file", "rb");
        size_t got = std::fread(ident, 1, EI_NIDENT, own);
        (void)got;
        gen_fclose(own);
    }
    return ident[EI_DATA] == ELFDATA2MSB;
}

bool genelf_is_elf(FILE *f, const char *name)
{
    uint8_t bytes[4] = {};
    size_t got;
    if (f) {
        // Tests the four bytes at the current position, not at the start of the file, so the
        // caller places the stream first.
        int64_t saved = gen_ftell64(f);
        got = std::fread(bytes, 1, 4, f);
        gen_safe_fseek64(name, f, saved, SEEK_SET);
    } else {
        FILE *own = gen_safe_fopen(name, "object file", "rb");
        got = std::fread(bytes, 1, 4, own);
        gen_fclose(own);
    }
    return got == 4 && std::memcmp(bytes, kMagic, 4) == 0;
}

// ---------------------------------------------------------------------------
// Headers.

int32_t elf_readheader_raw(FILE *f, Elf32_Ehdr *r)
{
    // Clears old flags so that the ReadCompleted call at the end judges this header alone.
    clearerr(f);
    if (!ReadIdent(f, r->e_ident))
        return -1;
    // The calls follow the order of the fields in the file, so moving one would shift every later
    // value. Together with the 16 identification bytes they consume 52 bytes.
    r->e_type = genelf_read_u16(f);
    r->e_machine = genelf_read_u16(f);
    r->e_version = genelf_read_u32(f);
    r->e_entry = genelf_read_u32(f);
    r->e_phoff = genelf_read_u32(f);
    r->e_shoff = genelf_read_u32(f);
    r->e_flags = genelf_read_u32(f);
    r->e_ehsize = genelf_read_u16(f);
    r->e_phentsize = genelf_read_u16(f);
    r->e_phnum = genelf_read_u16(f);
    r->e_shentsize = genelf_read_u16(f);
    r->e_shnum = genelf_read_u16(f);
    r->e_shstrndx = genelf_read_u16(f);
    return ReadCompleted(f) ? 0 : -1;
}

int32_t elf64_readheader_raw(FILE *f, Elf64_Ehdr *r)
{
    clearerr(f);
    if (!ReadIdent(f, r->e_ident))
        return -1;
    r->e_type = genelf_read_u16(f);
    r->e_machine = genelf_read_u16(f);
    r->e_version = genelf_read_u32(f);
    // The entry point and the two table offsets take 8 bytes each here, which makes this header 64
    // bytes long instead of 52.
    r->e_entry = genelf_read_u64(f);
    r->e_phoff = genelf_read_u64(f);
    r->e_shoff = genelf_read_u64(f);
    r->e_flags = genelf_read_u32(f);
    r->e_ehsize = genelf_read_u16(f);
    r->e_phentsize = genelf_read_u16(f);
    r->e_phnum = genelf_read_u16(f);
    r->e_shentsize = genelf_read_u16(f);
    r->e_shnum = genelf_read_u16(f);
    r->e_shstrndx = genelf_read_u16(f);
    return ReadCompleted(f) ? 0 : -1;
}

namespace {

// One header through its raw reader, refusing a section count escaped to
// section 0 (these readers do not follow it; genelf_readXheader does).
template <typename Header>
Header *ReadHeaderChecked(FILE *f, Header *buffer, int32_t (*read_raw)(FILE *, Header *),
                          const char *too_many_message)
{
    // The header is read at the current stream position. When no buffer is given, the block passes
    // to the caller on success and is freed here on failure.
    Header *r = buffer ? buffer : static_cast<Header *>(genelf_malloc(sizeof *r));
    if (!r)
        return nullptr;
    bool ok = read_raw(f, r) == 0;
    // No sections and no table offset is an ordinary file without sections and is accepted. A zero
    // count together with an offset means the real count is stored elsewhere.
    if (ok && r->e_shnum == 0 && r->e_shoff != 0) {
        genelf_error(too_many_message);
        ok = false;
    }
    if (!ok) {
        ReleaseIfOwned(r, buffer);
        return nullptr;
    }
    return r;
}

}  // namespace

Elf32_Ehdr *elf_readheader(FILE *f, Elf32_Ehdr *buffer)
{
    return ReadHeaderChecked(f, buffer, elf_readheader_raw,
                             "elf_readheader: Too many ELF sections");
}

Elf64_Ehdr *elf64_readheader(FILE *f, Elf64_Ehdr *buffer)
{
    return ReadHeaderChecked(f, buffer, elf64_readheader_raw,
                             "elf64_readheader: Too many ELF sections");
}

// Gives one 64-bit view of either class. A class other than 32 or 64 returns null with no error
// reported, whereas genelf_readXheader reports it.
Elf64_Ehdr *genelf_readheader(FILE *f, Elf64_Ehdr *buffer, int32_t elf_class)
{
    if (elf_class == 64)
        return elf64_readheader(f, buffer);
    if (elf_class != 32)
        return nullptr;
    // The 32-bit form is read into a local first, so the caller's buffer is written only after the
    // read has succeeded.
    Elf32_Ehdr narrow;
    if (!elf_readheader(f, &narrow))
        return nullptr;
    Elf64_Ehdr *r = buffer ? buffer : static_cast<Elf64_Ehdr *>(genelf_malloc(sizeof *r));
    if (r)
        WidenHeader(narrow, r);
    return r;
}

// The header is read at the current position, so the stream must already stand at base. base
// itself is used to find section 0, since e_shoff counts from the start of the image.
ElfXHeader *genelf_readXheader(FILE *f, int64_t base, ElfXHeader *buffer, int32_t elf_class)
{
    if (elf_class != 32 && elf_class != 64) {
        genelf_bad_class();
        return nullptr;
    }
    ElfXHeader *x = buffer ? buffer : static_cast<ElfXHeader *>(genelf_malloc(sizeof *x));
    if (!x)
        return nullptr;
    Elf64_Ehdr h;
    bool ok;
    if (elf_class == 64) {
        ok = elf64_readheader_raw(f, &h) == 0;
    } else {
        Elf32_Ehdr narrow;
        ok = elf_readheader_raw(f, &narrow) == 0;
        if (ok)
            WidenHeader(narrow, &h);
    }
    if (!ok) {
        ReleaseIfOwned(x, buffer);
        return nullptr;
    }
    // The fields move into a form whose section count and name-table index can hold more than 16
    // bits, which the escapes below need.
    std::memcpy(x->e_ident, h.e_ident, EI_NIDENT);
    x->e_type = h.e_type;
    x->e_machine = h.e_machine;
    x->e_version = h.e_version;
    x->e_entry = h.e_entry;
    x->e_phoff = h.e_phoff;
    x->e_shoff = h.e_shoff;
    x->e_flags = h.e_flags;
    x->e_ehsize = h.e_ehsize;
    x->e_phentsize = h.e_phentsize;
    x->e_phnum = h.e_phnum;
    x->e_shentsize = h.e_shentsize;
    x->e_shnum = h.e_shnum;
    x->e_shstrndx = h.e_shstrndx;

    // Counts and indexes that do not fit 16 bits live in section 0. The
    // index escape is honoured whatever the count says, as the writer and
    // the standard use it.
    const bool count_escape = x->e_shnum == 0 && x->e_shoff != 0;
    // This escape is separate from the count escape: a file may use either or both, and one read
    // of section 0 serves them.
    const bool index_escape = x->e_shstrndx == SHN_XINDEX && x->e_shoff != 0;
    if (count_escape || index_escape) {
        Elf64_Shdr zero;
        uint64_t at = static_cast<uint64_t>(base) + x->e_shoff;
        // The read moves the stream, so after an escape it no longer stands just behind the file
        // header. Too small an e_shentsize fails in there without a message, so the error is
        // reported here.
        if (!genelf_readsectionheaders(f, &zero, 1, at, x->e_shentsize, elf_class)) {
            genelf_error("genelf_readXheader: Unable to read section header");
            ReleaseIfOwned(x, buffer);
            return nullptr;
        }
        if (count_escape) {
            // sh_size has 64 bits but the count has 32, so a larger value is refused instead of
            // being cut. A file with 70000 sections has e_shnum 0 and 70000 in this field.
            if (zero.sh_size > 0xFFFFFFFFull) {
                genelf_overflow();
                ReleaseIfOwned(x, buffer);
                return nullptr;
            }
            x->e_shnum = static_cast<uint32_t>(zero.sh_size);
        }
        if (index_escape)
            x->e_shstrndx = zero.sh_link;
    }
    return x;
}

// ---------------------------------------------------------------------------
// Program headers.

namespace {

// A table of count records of at least record bytes each (entsize, 0 for
// exactly record), read at where into buffer or a new block. An entsize
// below record fails, with entsize_message when one is given.
template <typename Record, typename ReadRecord>
Record *ReadTable(FILE *f, Record *buffer, uint32_t count, uint64_t where, uint32_t entsize,
                  uint32_t record, const char *entsize_message, ReadRecord read_record)
{
    // Files may use records longer than the known layout. With entsize 64 and record 56, each pass
    // reads 56 bytes and skips 8, staying in step with the file.
    if (entsize == 0)
        entsize = record;
    if (entsize < record) {
        if (entsize_message)
            genelf_error(entsize_message);
        return nullptr;
    }
    // The fit test uses the file's entsize, while the allocation below uses the size of the struct
    // in memory. The two can differ.
    if (!PositionTable(f, where, count, entsize))
        return nullptr;
    Record *table =
        buffer ? buffer : static_cast<Record *>(genelf_malloc(uint64_t(count) * sizeof *table));
    // A count of 0 without a buffer also ends here, returning null with no error reported.
    if (!table)
        return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        read_record(f, &table[i]);
        Skip(f, entsize - record);
    }
    // One test covers the whole table. On failure a caller's buffer may already hold some records.
    if (!ReadCompleted(f)) {
        ReleaseIfOwned(table, buffer);
        return nullptr;
    }
    return table;
}

// The 64-bit form of a table read in its 32-bit form (narrow, freed here),
// into buffer or a new block.
template <typename Wide, typename Narrow, typename Widen>
Wide *WidenTable(Narrow *narrow, Wide *buffer, uint32_t count, Widen widen)
{
    // Takes ownership of narrow, which is freed whether or not the wide table could be allocated,
    // so callers must not touch it afterwards.
    Wide *table =
        buffer ? buffer : static_cast<Wide *>(genelf_malloc(uint64_t(count) * sizeof *table));
    if (table) {
        for (uint32_t i = 0; i < count; ++i)
            widen(narrow[i], &table[i]);
    }
    gen_free_hook(narrow);
    return table;
}

}  // namespace

Elf32_Phdr *elf_readprogheader(FILE *f, Elf32_Phdr *buffer, uint32_t count, uint32_t offset,
                               uint32_t entsize)
{
    // A 32-bit offset cannot hold the 64-bit marker, so all ones stands for the current position
    // in this interface.
    uint64_t where = offset == 0xFFFFFFFFu ? kCurrentPosition : offset;
    // The record is 32 bytes: eight fields of 4 bytes, read in file order.
    return ReadTable(f, buffer, count, where, entsize, 32, "elf_readprogheader(): phentsize",
                     [](FILE *in, Elf32_Phdr *p) {
                         p->p_type = genelf_read_u32(in);
                         p->p_offset = genelf_read_u32(in);
                         p->p_vaddr = genelf_read_u32(in);
                         p->p_paddr = genelf_read_u32(in);
                         p->p_filesz = genelf_read_u32(in);
                         p->p_memsz = genelf_read_u32(in);
                         p->p_flags = genelf_read_u32(in);
                         p->p_align = genelf_read_u32(in);
                     });
}

Elf64_Phdr *elf64_readprogheader(FILE *f, Elf64_Phdr *buffer, uint32_t count, uint64_t offset,
                                 uint32_t entsize)
{
    // The record is 56 bytes: two 4-byte fields and six 8-byte ones. p_flags comes second here,
    // but seventh in the 32-bit record.
    return ReadTable(f, buffer, count, offset, entsize, 56, "elf64_readprogheader(): phentsize",
                     [](FILE *in, Elf64_Phdr *p) {
                         p->p_type = genelf_read_u32(in);
                         p->p_flags = genelf_read_u32(in);
                         p->p_offset = genelf_read_u64(in);
                         p->p_vaddr = genelf_read_u64(in);
                         p->p_paddr = genelf_read_u64(in);
                         p->p_filesz = genelf_read_u64(in);
                         p->p_memsz = genelf_read_u64(in);
                         p->p_align = genelf_read_u64(in);
                     });
}

Elf64_Phdr *genelf_readprogheaders(FILE *f, Elf64_Phdr *buffer, uint32_t count, uint64_t offset,
                                   uint32_t entsize, int32_t elf_class)
{
    if (elf_class == 64)
        return elf64_readprogheader(f, buffer, count, offset, entsize);
    if (elf_class != 32)
        return nullptr;
    // The 32-bit reader takes a 32-bit offset, so 0x100000000 is refused instead of being cut to
    // 0. Low bits that are all ones pass, because the cut value 0xFFFFFFFF tells that reader to
    // use the current position.
    if (offset > 0xFFFFFFFFull && (offset & 0xFFFFFFFFull) != 0xFFFFFFFFull) {
        genelf_overflow();
        return nullptr;
    }
    Elf32_Phdr *narrow =
        elf_readprogheader(f, nullptr, count, static_cast<uint32_t>(offset), entsize);
    if (!narrow)
        return nullptr;
    // The values are listed in the order of the 64-bit struct, with p_flags second. Keeping the
    // 32-bit order would put them in the wrong fields.
    return WidenTable(narrow, buffer, count, [](const Elf32_Phdr &n, Elf64_Phdr *out) {
        *out = {n.p_type, n.p_flags, n.p_offset, n.p_vaddr,
                n.p_paddr, n.p_filesz, n.p_memsz, n.p_align};
    });
}

// ---------------------------------------------------------------------------
// Section headers.

Elf32_Shdr *elf_readsectionheader(FILE *f, Elf32_Shdr *buffer, uint32_t count, uint64_t offset,
                                  uint32_t entsize)
{
    // The record is 40 bytes: ten fields of 4 bytes. With no message passed, an entsize of 1 to 39
    // returns null without setting the error status.
    return ReadTable(f, buffer, count, offset, entsize, 40, nullptr, [](FILE *in, Elf32_Shdr *s) {
        s->sh_name = genelf_read_u32(in);
        s->sh_type = genelf_read_u32(in);
        s->sh_flags = genelf_read_u32(in);
        s->sh_addr = genelf_read_u32(in);
        s->sh_offset = genelf_read_u32(in);
        s->sh_size = genelf_read_u32(in);
        s->sh_link = genelf_read_u32(in);
        s->sh_info = genelf_read_u32(in);
        s->sh_addralign = genelf_read_u32(in);
        s->sh_entsize = genelf_read_u32(in);
    });
}

Elf64_Shdr *elf64_readsectionheader(FILE *f, Elf64_Shdr *buffer, uint32_t count,
                                    uint64_t offset, uint32_t entsize)
{
    // The record is 64 bytes: four 4-byte fields and six 8-byte ones. A short entsize is again
    // refused without a message.
    return ReadTable(f, buffer, count, offset, entsize, 64, nullptr, [](FILE *in, Elf64_Shdr *s) {
        s->sh_name = genelf_read_u32(in);
        s->sh_type = genelf_read_u32(in);
        s->sh_flags = genelf_read_u64(in);
        s->sh_addr = genelf_read_u64(in);
        s->sh_offset = genelf_read_u64(in);
        s->sh_size = genelf_read_u64(in);
        s->sh_link = genelf_read_u32(in);
        s->sh_info = genelf_read_u32(in);
        s->sh_addralign = genelf_read_u64(in);
        s->sh_entsize = genelf_read_u64(in);
    });
}

Elf64_Shdr *genelf_readsectionheaders(FILE *f, Elf64_Shdr *buffer, uint32_t count,
                                      uint64_t offset, uint32_t entsize, int32_t elf_class)
{
    if (elf_class == 64)
        return elf64_readsectionheader(f, buffer, count, offset, entsize);
    if (elf_class != 32)
        return nullptr;
    // The narrow table is a temporary of its own, so for a 32-bit file both tables are in memory
    // until WidenTable frees this one.
    Elf32_Shdr *narrow = elf_readsectionheader(f, nullptr, count, offset, entsize);
    if (!narrow)
        return nullptr;
    return WidenTable(narrow, buffer, count, WidenSection);
}

// ---------------------------------------------------------------------------
// Section names and lookup.

namespace {

// The name starting at table_offset + name_offset, not running past the
// name table (limit bytes from its start) or the file.
char *ReadNameBounded(FILE *f, uint64_t table_offset, uint64_t limit, uint64_t name_offset)
{
    // Also rejects every name when the table is empty, and ensures that the subtraction for room
    // cannot wrap.
    if (name_offset >= limit)
        return nullptr;
    uint64_t start = table_offset + name_offset;
    // A sum below table_offset means the addition wrapped around 64 bits. Such a start is refused,
    // as is one with no bytes after it.
    if (start < table_offset || BytesAfter(f, start) == 0)
        return nullptr;
    // With a limit of 100 and a name at 90, room is 10. A terminator in the tenth byte is
    // accepted, but ten bytes without one end the search.
    uint64_t room = limit - name_offset;

    int64_t saved = gen_ftell64(f);
    gen_safe_fseek64(nullptr, f, static_cast<int64_t>(start), SEEK_SET);
    size_t capacity = 512;
    char *buffer = static_cast<char *>(genelf_malloc(capacity));
    size_t length = 0;
    bool ended = false;
    while (buffer) {
        if (length == room)
            break;  // not terminated inside its table
        int c = getc(f);
        if (c == EOF)
            break;
        // Keeps one slot free for the byte just read. The first growth, from 512 to 1024, happens
        // at length 511, before that byte is stored.
        if (length + 1 >= capacity) {
            if (capacity > (~size_t(0)) / 2) {
                gen_free_hook(buffer);
                buffer = nullptr;
                break;
            }
            char *grown = static_cast<char *>(genelf_malloc(capacity * 2));
            if (grown)
                std::memcpy(grown, buffer, length);
            gen_free_hook(buffer);
            // The old block is already freed, so a failed growth leaves buffer null and the code
            // below treats it as a failure.
            buffer = grown;
            capacity *= 2;
            if (!buffer)
                break;
        }
        // The terminator is stored too but not counted, which is why the final copy takes length +
        // 1 bytes.
        buffer[length] = static_cast<char>(c);
        if (c == 0) {
            ended = true;
            break;
        }
        ++length;
    }
    // Reaching the end of the file here must not make a later ReadCompleted fail. The position is
    // restored as well, whatever the outcome.
    clearerr(f);
    gen_safe_fseek64(nullptr, f, saved, SEEK_SET);
    if (!buffer || !ended) {
        gen_free_hook(buffer);
        return nullptr;
    }
    // The caller gets a block of the exact length and releases it with gen_free_hook, as the
    // section searches below do.
    char *copy = static_cast<char *>(genelf_malloc(length + 1));
    if (copy)
        std::memcpy(copy, buffer, length + 1);
    gen_free_hook(buffer);
    return copy;
}

}  // namespace

// No section count is passed, so the caller must ensure that shstrndx and index are both inside
// headers. genelf_read_section_name_checked makes that test itself.
char *genelf_read_section_name_at(FILE *f, uint32_t shstrndx, const Elf64_Shdr *headers,
                                  uint32_t index, int32_t base)
{
    if (!f || !headers)
        return nullptr;
    const Elf64_Shdr &table = headers[shstrndx];
    // The signed base is widened before it becomes unsigned, so a base of -16 subtracts 16 from
    // sh_offset modulo 2^64.
    return ReadNameBounded(f, table.sh_offset + static_cast<uint64_t>(static_cast<int64_t>(base)),
                           table.sh_size, headers[index].sh_name);
}

char *genelf_read_section_name(FILE *f, uint32_t shstrndx, const Elf64_Shdr *headers,
                               uint32_t index)
{
    return genelf_read_section_name_at(f, shstrndx, headers, index, 0);
}

// An index out of range gives null, the same answer as an unreadable name, so a damaged name table
// simply matches nothing in a search.
char *genelf_read_section_name_checked(FILE *f, uint32_t shstrndx, const Elf64_Shdr *headers,
                                       uint32_t count, uint32_t index, int64_t base)
{
    if (!f || !headers || shstrndx >= count || index >= count)
        return nullptr;
    const Elf64_Shdr &table = headers[shstrndx];
    return ReadNameBounded(f, table.sh_offset + static_cast<uint64_t>(base), table.sh_size,
                           headers[index].sh_name);
}

namespace {

// Header and whole section table of the image at base; false (nothing
// allocated) when either cannot be read.
bool ReadImageTables(FILE *f, int64_t base, ElfXHeader *x, Elf64_Shdr **headers,
                     int32_t *elf_class)
{
    *headers = nullptr;
    *elf_class = GetElfClass(f, base, nullptr);
    if (*elf_class != 32 && *elf_class != 64)
        return false;
    // GetElfClass has put the stream back, so the header is read from wherever the caller placed
    // it, which has to be base.
    if (!genelf_readXheader(f, base, x, *elf_class))
        return false;
    // An image without sections returns false with no error reported.
    if (x->e_shoff == 0 || x->e_shnum == 0)
        return false;
    *headers = genelf_readsectionheaders(f, nullptr, x->e_shnum,
                                         static_cast<uint64_t>(base) + x->e_shoff,
                                         x->e_shentsize, *elf_class);
    return *headers != nullptr;
}

}  // namespace

// Returns a copy that the caller owns, or null. Its sh_offset is left as stored, so base must be
// added to reach the contents in the file.
Elf64_Shdr *genelf_find_section_header_at(FILE *f, const char *name, int64_t base)
{
    if (!f || !name)
        return nullptr;
    gen_safe_fseek64(nullptr, f, base, SEEK_SET);
    ElfXHeader x;
    Elf64_Shdr *headers = nullptr;
    int32_t elf_class = 0;
    if (!ReadImageTables(f, base, &x, &headers, &elf_class))
        return nullptr;
    Elf64_Shdr *found = nullptr;
    // The first section with the name wins, and index 0 is searched too. A section whose name
    // cannot be read is passed over.
    for (uint32_t i = 0; i < x.e_shnum && !found; ++i) {
        char *section_name =
            genelf_read_section_name_checked(f, x.e_shstrndx, headers, x.e_shnum, i, base);
        if (section_name && std::strcmp(section_name, name) == 0) {
            found = static_cast<Elf64_Shdr *>(genelf_malloc(sizeof *found));
            if (found)
                *found = headers[i];
            gen_free_hook(section_name);
            break;
        }
        gen_free_hook(section_name);
    }
    gen_free_hook(headers);
    return found;
}

Elf64_Shdr *genelf_find_section_header(FILE *f, const char *name)
{
    return genelf_find_section_header_at(f, name, 0);
}

Elf64_Shdr *genelf_find_section_header_in_file(const char *path, const char *name)
{
    if (!path || !name)
        return nullptr;
    FILE *f = gen_vp_fopen(path, "rb");
    if (!f)
        return nullptr;
    Elf64_Shdr *found = genelf_find_section_header(f, name);
    // The result is a separate copy, so it stays valid once the stream is closed.
    gen_safe_fclose(path, nullptr, f);
    return found;
}

// Returns 0 when found, -1 for bad arguments or unreadable data, -2 when there is no such section,
// and -3 when the contents cannot be allocated. Some failures also go through genelf_error, which
// ends the run if no status cell is set.
int32_t FindElfSection(FILE *f, const char *name, int64_t base, uint64_t *size_out,
                       uint8_t **data_out)
{
    // The outputs are cleared before the arguments are judged, so even a rejected call leaves
    // those that were supplied at zero and null.
    if (size_out)
        *size_out = 0;
    if (data_out)
        *data_out = nullptr;
    if (!f || !name || !size_out || !data_out)
        return -1;
    int32_t elf_class = GetElfClass(f, base, "ELF file");
    if (elf_class != 32 && elf_class != 64)
        return -1;
    ElfXHeader x;
    // Reads at the current position, so the caller must have the stream at base. The class probe
    // above has restored it.
    if (!genelf_readXheader(f, base, &x, elf_class))
        return -1;
    // The search starts at section 1, so a table holding section 0 alone has nothing to find.
    if (x.e_shoff == 0 || x.e_shnum < 2)
        return -2;
    Elf64_Shdr *headers =
        genelf_readsectionheaders(f, nullptr, x.e_shnum, static_cast<uint64_t>(base) + x.e_shoff,
                                  x.e_shentsize, elf_class);
    if (!headers)
        return -1;
    int32_t result = -2;
    for (uint32_t i = 1; i < x.e_shnum; ++i) {
        char *section_name =
            genelf_read_section_name_checked(f, x.e_shstrndx, headers, x.e_shnum, i, base);
        bool match = section_name && std::strcmp(section_name, name) == 0;
        gen_free_hook(section_name);
        if (!match)
            continue;
        // The size is stored before the contents are checked, so it can be nonzero even when the
        // result is -1 or -3.
        const Elf64_Shdr &s = headers[i];
        *size_out = s.sh_size;
        uint64_t start = static_cast<uint64_t>(base) + s.sh_offset;
        // Contents that the file does not hold are a short read, found
        // before a block of a lying size is asked for.
        if (start < s.sh_offset || s.sh_size > BytesAfter(f, start)) {
            result = -1;
            break;
        }
        // Plain malloc is used so that running out of memory comes back as -3 instead of going
        // through genelf_error. An empty section gets no block and succeeds with null data and
        // size 0.
        uint8_t *data = static_cast<uint8_t *>(s.sh_size ? std::malloc(s.sh_size) : nullptr);
        if (s.sh_size && !data) {
            result = -3;
            break;
        }
        if (gen_fseek64(f, static_cast<int64_t>(start), SEEK_SET) != 0 ||
            std::fread(data, 1, s.sh_size, f) != s.sh_size) {
            std::free(data);
            result = -1;
            break;
        }
        *data_out = data;
        result = 0;
        break;
    }
    // Every outcome of the loop leaves by break or by running out of sections, so the table is
    // freed once here.
    gen_free_hook(headers);
    return result;
}
