/*
 * Opens and closes GFiles, writes or checks their header, and supplies the positioning, padding,
 * raw byte and error services that the value encoders build on. gf_open leaves the stream just
 * after the header with the mode fields filled in, and encoded values may follow only then.
 * Positions count from base_offset, so a file can begin in the middle of a larger stream. Failures
 * are kept in flags that gf_error collects, while the user sees one message per open file. Memory
 * mapping is answered with "no map", which leaves the stream functions to do the work.
 */
#include "symtab/files/stgfile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "base/genalloc.h"
#include "base/genout.h"
#include "base/gensafefile.h"
#include "symtab/files/stencode.h"
#include "target/records/gadr.h"

namespace {

const char kDescriptorsText[] = "GFile desciptors not supported";

void error_with_errno(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    gen_message_hook(GEN_MSG_ERROR + GEN_MSG_ERRNO, format, ap);
    va_end(ap);
}

// Copies n bytes without the terminator, which has to come from a zeroed allocation. Null is an
// acceptable result; error messages then print UNKNOWN.
char *copy_name(const char *name)
{
    if (name == nullptr)
        return nullptr;
    size_t n = strlen(name);
    char *s = static_cast<char *>(gen_calloc_hook(n + 1, 1));
    if (s != nullptr)
        memcpy(s, name, n);
    return s;
}

// Writes 20 bytes: four of magic, three 32-bit words and four single bytes. The fields of gf are
// filled in only after that succeeds, and match what read_header would set from the same bytes.
bool write_header(GFile *gf, uint32_t file_kind, uint32_t encoding, uint32_t address_mode,
                  uint32_t block_mode)
{
    for (int c : {0x7F, int('Q'), int('V'), int('X')})
        putc(c, gf->stream);
    gf->encoding = 0;  // the header is fixed-width whatever the file uses
    gf_write_u32(gf, 1);
    gf_write_u32(gf, file_kind);
    gf_write_u32(gf, encoding);
    gf_write_u8(gf, gadr_encoding_from_mode(address_mode));
    gf_write_u8(gf, 0);
    // 2 means blocks in host order; read_header takes other non-zero values as blocks that need
    // swapping.
    gf_write_u8(gf, block_mode ? 2 : 0);
    gf_write_u8(gf, 0);
    // One test at the end is enough, as the stream's error indicator stays set.
    if (ferror(gf->stream))
        return false;
    gf->version = 1;
    gf->file_kind = file_kind;
    gf->encoding = encoding;
    gf->address_mode = address_mode;
    gf->descriptors = 0;
    gf->host_order_blocks = 1;
    gf->block_mode = block_mode ? 1 : 0;
    return true;
}

bool read_header(GFile *gf)
{
    int magic[4];
    // End of file becomes 0xFF here, so an empty file fails the magic test.
    for (int &c : magic)
        c = getc(gf->stream) & 0xFF;
    gf->encoding = 0;
    uint32_t version = gf_read_u32(gf);
    uint32_t kind = gf_read_u32(gf);
    uint32_t encoding = gf_read_u32(gf);
    uint8_t adr = gf_read_u8(gf);
    uint8_t descriptors = gf_read_u8(gf);
    uint8_t block = gf_read_u8(gf);
    uint8_t trailing = gf_read_u8(gf);
    // A header cut short is caught by the last byte, which then reads 0xFF instead of 0.
    if (ferror(gf->stream) || magic[0] != 0x7F || magic[1] != 'Q' || magic[2] != 'V' ||
        magic[3] != 'X' || static_cast<int32_t>(version) > 1 || trailing != 0)
        return false;
    if (descriptors != 0) {
        gen_error("%s", kDescriptorsText);
        return false;
    }
    gf->version = version;
    gf->file_kind = kind;
    gf->encoding = encoding;
    gf->address_mode = gadr_mode_from_encoding(adr);
    gf->descriptors = 0;
    gf->host_order_blocks = block == 2 ? 1 : 0;
    gf->block_mode = block != 0 ? 1 : 0;
    return true;
}

}  // namespace

// With a null gf the structure is allocated here; otherwise the caller's is cleared, so it must
// not still hold an open file. A given stream is used from its current position and stays the
// caller's; without one, name is opened and owned.
GFile *gf_open(GFile *gf, FILE *stream, const char *name, int32_t write, uint32_t file_kind,
               uint32_t encoding, uint32_t address_mode, uint32_t descriptors, uint32_t block_mode)
{
    bool allocated = false;
    if (gf == nullptr) {
        gf = static_cast<GFile *>(gen_calloc_hook(1, sizeof(GFile)));
        if (gf == nullptr)
            return nullptr;
        allocated = true;
    } else {
        memset(gf, 0, sizeof *gf);
    }
    if (stream != nullptr) {
        gf->stream = stream;
        gf->base_offset = gen_ftell64(stream);
    } else {
        gf->stream = name != nullptr ? gen_fopen(name, write ? "wb" : "rb") : nullptr;
        gf->owns_stream = 1;
        gf->base_offset = 0;
    }
    // A stream that cannot tell its position gives a negative base_offset and is refused.
    bool ok = gf->stream != nullptr && gf->base_offset >= 0;
    if (ok && write) {
        // Asking for descriptors when writing only warns, and the header records 0; a file that
        // declares them is refused on reading.
        if (descriptors != 0)
            gen_warning("%s", kDescriptorsText);
        ok = write_header(gf, file_kind, encoding, address_mode, block_mode);
    } else if (ok) {
        ok = read_header(gf);
    }
    // Undoes just what this call acquired: a caller's stream stays open, and a caller's structure
    // stays allocated but without a stream.
    if (!ok) {
        if (gf->owns_stream && gf->stream != nullptr)
            fclose(gf->stream);
        gf->stream = nullptr;
        gf->owns_stream = 0;
        if (allocated)
            gen_free_hook(gf);
        return nullptr;
    }
    gf->name = copy_name(name);
    gf->write_mode = write ? 1 : 0;
    gf->allocated = allocated ? 1 : 0;
    gf->map_base = -1;
    gf->map_size = -1;
    return gf;
}

// The zeros are placeholders: when reading, kind, encoding and modes come from the header.
GFile *gf_open_read(GFile *gf, FILE *stream, const char *name)
{
    return gf_open(gf, stream, name, 0, 0, 0, 0, 0, 0);
}

GFile *gf_open_write(GFile *gf, FILE *stream, const char *name, uint32_t file_kind, uint32_t encoding,
                     uint32_t address_mode, uint32_t descriptors, uint32_t block_mode)
{
    return gf_open(gf, stream, name, 1, file_kind, encoding, address_mode, descriptors, block_mode);
}

int32_t gf_close(GFile *gf)
{
    // Clears an old errno, so a code present after a failed fclose stems from this close.
    errno = 0;
    if (gf->owns_stream && gf->stream != nullptr) {
        // Buffered data may be flushed only now, so a write failure can first appear here. The
        // report needs gf->name, which is why the name is freed afterwards.
        if (fclose(gf->stream) != 0)
            gf_report_error(gf, 1);
    }
    gf->stream = nullptr;
    gf->owns_stream = 0;
    gen_free_hook(gf->name);
    gf->name = nullptr;
    if (gf->mapped)
        gf_close_memory_map(gf, gf->map_base, gf->map_size);
    // Comes last, since the steps above still use gf. The pointer is dead afterwards if gf_open
    // allocated it.
    if (gf->allocated)
        gen_free_hook(gf);
    return 1;
}

int64_t gf_invalid_handle(void)
{
    return -1;
}

// Later errors on the same file stay silent. This marks only that a message was given; gf_error
// looks at the separate flags, not at this one.
void gf_report_error(GFile *gf, int32_t with_system_text)
{
    if (gf->error_reported)
        return;
    gf->error_reported = 1;
    const char *name = gf->name != nullptr ? gf->name : "UNKNOWN";
    if (with_system_text)
        error_with_errno("Error while processing \"%s\"", name);
    else
        gen_error("Error while processing \"%s\"", name);
}

bool gf_error(const GFile *gf)
{
    if (gf->general_error || gf->mismatch_error || gf->fill_error || gf->map_error)
        return true;
    return gf->stream != nullptr && ferror(gf->stream) != 0;
}

// feof turns true only after a read has run into the end, not when the position merely reaches it.
bool gf_check_eof(const GFile *gf)
{
    if (gf->stream == nullptr) {
        gen_warning("[gf_check_eof]: fp==NULL");
        return false;
    }
    if (!gf->owns_stream) {
        gen_warning("[gf_check_eof]: fp==unowned");
        return false;
    }
    return feof(gf->stream) != 0;
}

// Returns the offset from the start of this file, or -1 after reporting.
int64_t gf_tell(GFile *gf, int64_t *out)
{
    int64_t pos = gf->stream != nullptr ? gen_ftell64(gf->stream) : -1;
    if (pos == -1) {
        gf_report_error(gf, 1);
    } else {
        pos -= gf->base_offset;
    }
    if (out != nullptr)
        *out = pos;
    return pos;
}

// offset counts from base_offset: with a base of 512, offset 20 goes to stream position 532.
int32_t gf_seek(GFile *gf, int64_t offset)
{
    int32_t r = gf->stream != nullptr ? gen_fseek64(gf->stream, gf->base_offset + offset, SEEK_SET) : -1;
    if (r == -1)
        gf_report_error(gf, 1);
    return r;
}

int32_t gf_tell32(GFile *gf, int32_t *out)
{
    long pos = gf->stream != nullptr ? ftell(gf->stream) : -1;
    int32_t r = static_cast<int32_t>(pos);
    // Subtracting as unsigned wraps for positions beyond 32 bits instead of overflowing.
    if (pos == -1)
        gf_report_error(gf, 1);
    else
        r = static_cast<int32_t>(static_cast<uint32_t>(pos) - static_cast<uint32_t>(gf->base_offset));
    if (out != nullptr)
        *out = r;
    return r;
}

int32_t gf_seek32(GFile *gf, int32_t offset)
{
    int32_t target = static_cast<int32_t>(static_cast<uint32_t>(gf->base_offset) + static_cast<uint32_t>(offset));
    int32_t r = gf->stream != nullptr ? fseek(gf->stream, target, SEEK_SET) : -1;
    if (r == -1)
        gf_report_error(gf, 1);
    return r;
}

// Like the three setters below, sets its flag before reporting, so gf_error sees the failure even
// when the message is suppressed.
void gf_set_error(GFile *gf)
{
    gf->general_error = 1;
    gf_report_error(gf, 0);
}

void gf_set_mismatch_error(GFile *gf)
{
    gf->mismatch_error = 1;
    gf_report_error(gf, 0);
}

void gf_set_fill_error(GFile *gf)
{
    gf->fill_error = 1;
    gf_report_error(gf, 0);
}

void gf_set_map_error(GFile *gf)
{
    gf->map_error = 1;
    gf_report_error(gf, 0);
}

void gf_expect_equal(GFile *gf, uint32_t a, uint32_t b)
{
    if (a != b)
        gf_set_mismatch_error(gf);
}

// The alignment must be a power of two, because the remainder is taken with a mask. At position 13
// with alignment 4 the remainder is 1 and 3 bytes are needed. A failed gf_tell gives 0.
uint32_t gf_fill_needed(GFile *gf, uint32_t alignment)
{
    if (alignment <= 1)
        return 0;
    int64_t pos = gf_tell(gf, nullptr);
    if (pos == -1)
        return 0;
    uint32_t r = static_cast<uint32_t>(pos) & (alignment - 1);
    return r != 0 ? alignment - r : 0;
}

// The fill bytes count down to 0xAB, so three of them are AD AC AB. The number is taken once,
// before writing moves the position.
void gf_write_fill(GFile *gf, uint32_t alignment)
{
    for (uint32_t k = gf_fill_needed(gf, alignment); k > 0; --k)
        putc(0xAA + k, gf->stream);
}

// Goes on after a wrong byte, so the position still ends up aligned.
void gf_check_fill(GFile *gf, uint32_t alignment)
{
    for (uint32_t k = gf_fill_needed(gf, alignment); k > 0; --k) {
        if ((getc(gf->stream) & 0xFF) != 0xAA + k)
            gf_set_fill_error(gf);
    }
}

uint64_t gf_write_bytes(GFile *gf, const void *data, uint64_t count)
{
    return count == 0 ? 0 : fwrite(data, 1, count, gf->stream);
}

// Hitting the end of the file does not set ferror, so a short read shows only in the returned
// count.
uint64_t gf_read_bytes(GFile *gf, void *data, uint64_t count)
{
    return count == 0 ? 0 : fread(data, 1, count, gf->stream);
}

int32_t gf_skip_bytes(GFile *gf, int32_t count)
{
    return fseek(gf->stream, count, SEEK_CUR);
}

// Measures by seeking to the end and back, so the position is unchanged on success. The size runs
// from base_offset to the end of the stream, including anything that follows this file in it.
int64_t gf_size(GFile *gf)
{
    if (gf->stream == nullptr)
        return -1;
    int64_t here = gen_ftell64(gf->stream);
    if (here < 0 || gen_fseek64(gf->stream, 0, SEEK_END) != 0)
        return -1;
    int64_t end = gen_ftell64(gf->stream);
    if (gen_fseek64(gf->stream, here, SEEK_SET) != 0 || end < gf->base_offset)
        return -1;
    return end - gf->base_offset;
}

int64_t gf_open_memory_map(GFile *gf, int32_t, int64_t *out_base, int64_t *out_size)
{
    gf->map_base = -1;
    gf->map_size = -1;
    gf->mapped = 0;
    if (out_base != nullptr)
        *out_base = -1;
    if (out_size != nullptr)
        *out_size = -1;
    return gf->map_base;
}

void gf_close_memory_map(GFile *gf, int64_t base, int64_t size)
{
    if (base == -1)
        return;
    gen_error("[gf_close_memory_map]: close memory map handle size %lu", static_cast<uint32_t>(size));
    // Forgets the map only if it is the one gf holds, so gf_close does not try to close it again.
    if (gf != nullptr && gf->map_base == base) {
        gf->map_base = -1;
        gf->map_size = -1;
        gf->mapped = 0;
    }
}

bool gf_can_map_hd_storage(const GFile *gf, uint32_t element_size)
{
    if (gf == nullptr || gf->map_base == -1)
        return false;
    if (element_size != 1 && element_size != 4) {
        gen_warning("GFile: [gf_can_map_hd_storage]: invalid array element size");
        return false;
    }
    // Elements would start misaligned in a map if the file began at an odd place in the stream.
    if (gf->base_offset != 0 && gf->base_offset % element_size != 0)
        return false;
    if (element_size == 1)
        return true;
    // Words can be used straight from a map only when they are stored as blocks in host order;
    // single bytes need no conversion.
    return gf->block_mode && gf->host_order_blocks;
}

void gf_map_bytes(GFile *gf, void **out, uint64_t count)
{
    if (count == 0)
        return;
    // No map is ever held on this host.
    gf_set_map_error(gf);
    *out = nullptr;
}

void gf_map_u32_array(GFile *gf, void **out, uint64_t count)
{
    // With a count of 0 neither the error flag nor *out is touched.
    if (count == 0)
        return;
    gf_set_map_error(gf);
    *out = nullptr;
}

// Must consume exactly what gf_read_u32_array would, padding included: two words from position 13
// in block mode skip 3 fill bytes and 8 data bytes, ending at 24.
void gf_skip_u32_array(GFile *gf, uint64_t count)
{
    if (count == 0)
        return;
    if (gf->block_mode) {
        gf_check_fill(gf, 4);
        gen_fseek64(gf->stream, static_cast<int64_t>(4 * count), SEEK_CUR);
        return;
    }
    for (uint64_t i = 0; i < count; ++i)
        gf_read_u32(gf);
}
