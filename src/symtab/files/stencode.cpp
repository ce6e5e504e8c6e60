/*
 * Turns integers, indexes, strings, target addresses and word arrays into bytes on a GFile's
 * stream and back. Nothing in the stream says which writer produced a value, so a reader must make
 * the mirror calls in the same order. The form of each value also depends on encoding,
 * address_mode and block_mode, which are taken from the GFile at the time of the call and must
 * match those in force when the bytes were written. The public functions choose a form, and the
 * small helpers at the top move the bytes.
 */
#include "symtab/files/stencode.h"

#include <cstring>

#include "base/genalloc.h"
#include "target/records/gadr.h"

namespace {

// The mask lets callers pass a shifted value with higher bits still set, as put_be does.
inline void put(GFile *gf, uint32_t byte)
{
    putc(static_cast<int>(byte & 0xFF), gf->stream);
}

// A byte past the end reads 0xFF: the end-of-file value masked to a byte.
inline uint32_t get(GFile *gf)
{
    return static_cast<uint32_t>(getc(gf->stream)) & 0xFF;
}

// Most significant byte first: 0x1234 in 2 bytes goes out as 12 34. The count must stay within 1
// to 8, or the shift reaches the width of v.
void put_be(GFile *gf, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        put(gf, static_cast<uint32_t>(v >> (8 * i)));
}

// Each byte pushes the earlier ones up by 8 bits, so 12 34 gives 0x1234. Wholly past the end, 4
// bytes give 0xFFFFFFFF, which the index reader turns into -1 and the address reader into the
// invalid address.
uint64_t get_be(GFile *gf, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | get(gf);
    return v;
}

// Low 7 bits go first, and 0x80 marks that more follow. 300 leaves 0x2C in the low group, so it is
// written as AC 02. Zero still takes one byte.
void put_groups_unsigned(GFile *gf, uint64_t v)
{
    while (v >= 0x80) {
        put(gf, static_cast<uint32_t>(v & 0x7F) | 0x80);
        v >>= 7;
    }
    put(gf, static_cast<uint32_t>(v));
}

// Writes low groups first, like the unsigned form, but the reader extends bit 0x40 of the last
// group as the sign.
void put_groups_signed(GFile *gf, int64_t v)
{
    for (;;) {
        uint32_t group = static_cast<uint32_t>(v) & 0x7F;
        v >>= 7;  // arithmetic
        // Stopping is allowed only when what remains is a pure copy of that sign bit. -1 ends at
        // once as 7F, but 64 needs C0 00, because a lone 40 would read back as -64.
        bool last = (v == 0 && !(group & 0x40)) || (v == -1 && (group & 0x40));
        put(gf, last ? group : group | 0x80);
        if (last)
            return;
    }
}

// Reads 7-bit groups into a value of the given width; a group cut short by
// the end of the file makes the value 0.
uint64_t get_groups(GFile *gf, unsigned width, bool is_signed)
{
    uint64_t v = 0;
    unsigned shift = 0;
    for (;;) {
        int c = getc(gf->stream);
        if (c == EOF)
            return 0;
        // The modulo keeps the shift count below 64 however many groups a damaged value has; a
        // larger count would be undefined.
        v |= static_cast<uint64_t>(c & 0x7F) << (shift % width);
        if (!(c & 0x80)) {
            // Fills the bits above the last group for a negative value: a single 7F becomes all
            // ones, or -1. Once the groups reach the width there is nothing to fill, and the shift
            // could be too large.
            if (is_signed && (c & 0x40) && shift + 7 < width)
                v |= ~uint64_t(0) << (shift + 7);
            break;
        }
        shift += 7;
    }
    // Drops bits beyond 32, including the sign fill; the signed callers get the sign back by
    // casting to int32_t.
    if (width == 32)
        v &= 0xFFFFFFFFu;
    return v;
}

bool compressed(const GFile *gf)
{
    return gf->encoding != 0;
}

// Both numbers count from base_offset, so the difference also holds for a file that starts inside
// a larger stream. -1 means unknown, and a position beyond the end gives 0.
int64_t bytes_left(GFile *gf)
{
    int64_t size = gf_size(gf);
    int64_t here = gf_tell(gf, nullptr);
    if (size < 0 || here < 0)
        return -1;
    return size > here ? size - here : 0;
}

void set_invalid(gadr &a)
{
    a.lo = 0xFFFFFFFFu;
    a.hi = 0xFFFFFFFFu;
}

}  // namespace

// This group keeps its fixed width whatever the encoding, unlike the varint functions below, which
// consult it on each call.
void gf_write_u8(GFile *gf, uint8_t v) { put(gf, v); }
uint8_t gf_read_u8(GFile *gf) { return static_cast<uint8_t>(get(gf)); }
void gf_write_u16(GFile *gf, uint16_t v) { put_be(gf, v, 2); }
uint16_t gf_read_u16(GFile *gf) { return static_cast<uint16_t>(get_be(gf, 2)); }
void gf_write_u32(GFile *gf, uint32_t v) { put_be(gf, v, 4); }
uint32_t gf_read_u32(GFile *gf) { return static_cast<uint32_t>(get_be(gf, 4)); }
void gf_write_u64(GFile *gf, uint64_t v) { put_be(gf, v, 8); }
uint64_t gf_read_u64(GFile *gf) { return get_be(gf, 8); }

// A compressed value takes 1 to 5 bytes, as 32 bits need five groups of 7; a fixed one takes 4.
void gf_write_varint_u32(GFile *gf, uint32_t v)
{
    compressed(gf) ? put_groups_unsigned(gf, v) : put_be(gf, v, 4);
}

uint32_t gf_read_varint_u32(GFile *gf)
{
    return static_cast<uint32_t>(compressed(gf) ? get_groups(gf, 32, false) : get_be(gf, 4));
}

// The 64-bit form needs up to ten groups compressed and 8 bytes fixed.
void gf_write_varint_u64(GFile *gf, uint64_t v)
{
    compressed(gf) ? put_groups_unsigned(gf, v) : put_be(gf, v, 8);
}

uint64_t gf_read_varint_u64(GFile *gf)
{
    return compressed(gf) ? get_groups(gf, 64, false) : get_be(gf, 8);
}

// v is sign-extended to 64 bits before grouping, so small negatives stay short: -1 is one byte
// here but five through the unsigned form.
void gf_write_varint_i32(GFile *gf, int32_t v)
{
    compressed(gf) ? put_groups_signed(gf, v) : put_be(gf, static_cast<uint32_t>(v), 4);
}

int32_t gf_read_varint_i32(GFile *gf)
{
    return static_cast<int32_t>(compressed(gf) ? get_groups(gf, 32, true) : get_be(gf, 4));
}

void gf_write_varint_i64(GFile *gf, int64_t v)
{
    compressed(gf) ? put_groups_signed(gf, v) : put_be(gf, static_cast<uint64_t>(v), 8);
}

int64_t gf_read_varint_i64(GFile *gf)
{
    return static_cast<int64_t>(compressed(gf) ? get_groups(gf, 64, true) : get_be(gf, 8));
}

// Adding one makes the common "none" value -1 wrap to 0, a single byte, and 5 is stored as 6. The
// sum is unsigned because the wrap is intended. Fixed mode stores the value unshifted.
void gf_write_index(GFile *gf, int32_t v)
{
    if (compressed(gf))
        put_groups_unsigned(gf, static_cast<uint32_t>(v) + 1u);
    else
        put_be(gf, static_cast<uint32_t>(v), 4);
}

// Undoes the shift in unsigned arithmetic, then sign-extends, so a stored 0 returns -1 and not
// 4294967295. A group value cut by the end of the file also comes back as -1.
int64_t gf_read_index(GFile *gf)
{
    if (compressed(gf))
        return static_cast<int32_t>(static_cast<uint32_t>(get_groups(gf, 32, false)) - 1u);
    return static_cast<int32_t>(get_be(gf, 4));
}

// The second index is a signed difference from the first, without the shift by one: 100 and 103
// are stored as 101 and 3. Subtracting as unsigned lets extreme pairs wrap instead of overflowing.
void gf_write_index_pair(GFile *gf, int32_t a, int32_t b)
{
    gf_write_index(gf, a);
    if (compressed(gf))
        put_groups_signed(gf, static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a)));
    else
        put_be(gf, static_cast<uint32_t>(b), 4);
}

// *a must be decoded first because *b is built on it. If the difference is cut off it reads 0, and
// *b equals *a.
void gf_read_index_pair(GFile *gf, int32_t *a, int32_t *b)
{
    *a = static_cast<int32_t>(gf_read_index(gf));
    if (compressed(gf))
        *b = static_cast<int32_t>(static_cast<uint32_t>(*a) + static_cast<uint32_t>(get_groups(gf, 32, true)));
    else
        *b = static_cast<int32_t>(get_be(gf, 4));
}

// c is relative to b, not to a: 100, 103, 101 are stored as 101, 3, -2.
void gf_write_index_triple(GFile *gf, int32_t a, int32_t b, int32_t c)
{
    gf_write_index_pair(gf, a, b);
    if (compressed(gf))
        put_groups_signed(gf, static_cast<int32_t>(static_cast<uint32_t>(c) - static_cast<uint32_t>(b)));
    else
        put_be(gf, static_cast<uint32_t>(c), 4);
}

// The pair has to be complete before *c, whose base is the decoded *b.
void gf_read_index_triple(GFile *gf, int32_t *a, int32_t *b, int32_t *c)
{
    gf_read_index_pair(gf, a, b);
    if (compressed(gf))
        *c = static_cast<int32_t>(static_cast<uint32_t>(*b) + static_cast<uint32_t>(get_groups(gf, 32, true)));
    else
        *c = static_cast<int32_t>(get_be(gf, 4));
}

void gf_write_string(GFile *gf, const char *s)
{
    if (s == nullptr) {
        gf_write_varint_u32(gf, 0);
        return;
    }
    // The count includes the terminator, so "abc" stores 4 and a string of length zero stores 1,
    // which keeps it distinct from null.
    size_t n = strlen(s) + 1;
    gf_write_varint_u32(gf, static_cast<uint32_t>(n));
    gf_write_bytes(gf, s, n);
}

char *gf_read_string(GFile *gf)
{
    uint32_t count = gf_read_varint_u32(gf);
    if (count == 0)
        return nullptr;
    // A damaged count must not allocate more than the file could hold.
    int64_t left = bytes_left(gf);
    // Refuses counts above 0x7FFFFFFF, an unknown file size and counts beyond the remaining bytes.
    // The error flag lets a caller tell this null from a stored null.
    if (static_cast<int32_t>(count) < 0 || left < 0 || count > left) {
        gf_set_error(gf);
        return nullptr;
    }
    char *s = static_cast<char *>(gen_calloc_hook(count, 1));
    if (s == nullptr)
        return nullptr;
    gf_read_bytes(gf, s, count);
    // count is at least 1 here, so the index is valid.
    s[count - 1] = '\0';
    return s;
}

// Narrow modes store just the low parts of lo. The invalid address therefore goes out as an
// all-ones offset, which gf_read_gadr expands again. An unknown mode moves no bytes in either
// direction.
void gf_write_gadr(GFile *gf, const gadr &a)
{
    switch (gf->address_mode) {
    case GADR_MODE_16BIT:
        gf_write_u16(gf, static_cast<uint16_t>(a.lo));
        break;
    case GADR_MODE_16BIT_16SEG:
        // The segment is sign-extended from 16 bits, so segment 0xFFFF becomes -1 and takes one
        // byte when compressed.
        gf_write_varint_i32(gf, static_cast<int16_t>(a.lo >> 16));
        gf_write_u16(gf, static_cast<uint16_t>(a.lo));
        break;
    case GADR_MODE_32BIT:
        gf_write_u32(gf, a.lo);
        break;
    case GADR_MODE_64BIT:
        gf_write_u32(gf, a.hi);
        gf_write_u32(gf, a.lo);
        break;
    default:
        break;
    }
}

// Parts the mode does not store keep the caller's old contents: hi in the modes below 64 bits, and
// the upper half of lo in the 16-bit mode. Initialise the address before the call.
void gf_read_gadr(GFile *gf, gadr &a)
{
    switch (gf->address_mode) {
    case GADR_MODE_16BIT: {
        uint16_t off = gf_read_u16(gf);
        if (off == 0xFFFF)
            set_invalid(a);
        else
            a.lo = (a.lo & 0xFFFF0000u) | off;
        break;
    }
    case GADR_MODE_16BIT_16SEG: {
        // The sign extension does no harm, since the shift by 16 below pushes the extra bits out.
        uint32_t seg = static_cast<uint32_t>(gf_read_varint_i32(gf));
        uint16_t off = gf_read_u16(gf);
        if (off == 0xFFFF)
            set_invalid(a);
        else
            a.lo = (seg << 16) | off;
        break;
    }
    case GADR_MODE_32BIT: {
        uint32_t lo = gf_read_u32(gf);
        if (lo == 0xFFFFFFFFu)
            set_invalid(a);
        else
            a.lo = lo;
        break;
    }
    // No invalid test is needed, as two all-ones words already form that pattern.
    case GADR_MODE_64BIT:
        a.hi = gf_read_u32(gf);
        a.lo = gf_read_u32(gf);
        break;
    default:
        break;
    }
}

namespace {

void write_range16(GFile *gf, const gadr &start, const gadr &end)
{
    uint16_t s = static_cast<uint16_t>(start.lo);
    uint16_t e = static_cast<uint16_t>(end.lo);
    gf_write_u16(gf, s);
    // Both ends are widened first, so the difference lies within -65535 to 65535. A range 0x1000
    // to 0x1010 stores 10 00 and then 10.
    if (compressed(gf))
        gf_write_varint_i32(gf, static_cast<int32_t>(e) - static_cast<int32_t>(s));
    else
        gf_write_u16(gf, e);
}

void read_range16(GFile *gf, gadr &start, gadr &end)
{
    uint16_t s = gf_read_u16(gf);
    // The difference wraps in 16 bits, as it was written; a damaged one
    // must not overflow on the way.
    uint16_t e = compressed(gf) ? static_cast<uint16_t>(s + static_cast<uint32_t>(gf_read_varint_i32(gf)))
                                : gf_read_u16(gf);
    // The upper halves are kept because the segmented mode has already put the segments there. The
    // invalid tests come last so that they override those segments.
    start.lo = (start.lo & 0xFFFF0000u) | s;
    end.lo = (end.lo & 0xFFFF0000u) | e;
    if (s == 0xFFFF)
        set_invalid(start);
    if (e == 0xFFFF)
        set_invalid(end);
}

// Subtracts modulo 2^32: 2 minus 5 gives 0xFFFFFFFD, written as -3, and the reader's unsigned
// addition gets 2 back.
uint32_t half_diff(uint32_t a, uint32_t b)
{
    return a - b;
}

}  // namespace

// Segmented ranges store both segments before both offsets, so a range cannot be read as two
// single addresses in that mode.
void gf_write_gadr_range(GFile *gf, const gadr &start, const gadr &end)
{
    switch (gf->address_mode) {
    case GADR_MODE_16BIT:
        write_range16(gf, start, end);
        break;
    case GADR_MODE_16BIT_16SEG:
        gf_write_varint_i32(gf, static_cast<int16_t>(start.lo >> 16));
        gf_write_varint_i32(gf, static_cast<int16_t>(end.lo >> 16));
        write_range16(gf, start, end);
        break;
    case GADR_MODE_32BIT:
        gf_write_u32(gf, start.lo);
        if (compressed(gf))
            gf_write_varint_i32(gf, static_cast<int32_t>(half_diff(end.lo, start.lo)));
        else
            gf_write_u32(gf, end.lo);
        break;
    case GADR_MODE_64BIT:
        gf_write_gadr(gf, start);
        // Each half has its own difference with no borrow between them. From 0:FFFFFFF0 to
        // 1:00000010 the values are 1 and 0x20, and the reader must add them separately too.
        if (compressed(gf)) {
            gf_write_varint_i32(gf, static_cast<int32_t>(half_diff(end.hi, start.hi)));
            gf_write_varint_i32(gf, static_cast<int32_t>(half_diff(end.lo, start.lo)));
        } else {
            gf_write_gadr(gf, end);
        }
        break;
    default:
        break;
    }
}

void gf_read_gadr_range(GFile *gf, gadr &start, gadr &end)
{
    switch (gf->address_mode) {
    case GADR_MODE_16BIT:
        read_range16(gf, start, end);
        break;
    case GADR_MODE_16BIT_16SEG: {
        uint32_t s = static_cast<uint32_t>(gf_read_varint_i32(gf));
        uint32_t e = static_cast<uint32_t>(gf_read_varint_i32(gf));
        // Segments go in before read_range16, which replaces the lower halves and may then mark an
        // address invalid.
        start.lo = (start.lo & 0xFFFFu) | (s << 16);
        end.lo = (end.lo & 0xFFFFu) | (e << 16);
        read_range16(gf, start, end);
        break;
    }
    case GADR_MODE_32BIT: {
        uint32_t s = gf_read_u32(gf);
        uint32_t e = compressed(gf) ? s + static_cast<uint32_t>(gf_read_varint_i32(gf)) : gf_read_u32(gf);
        start.lo = s;
        end.lo = e;
        // lo is all ones already, so setting hi completes the invalid address. Otherwise hi keeps
        // its old value.
        if (s == 0xFFFFFFFFu)
            start.hi = 0xFFFFFFFFu;
        if (e == 0xFFFFFFFFu)
            end.hi = 0xFFFFFFFFu;
        break;
    }
    case GADR_MODE_64BIT:
        // start must be complete first, since the compressed end is added to it.
        start.hi = gf_read_u32(gf);
        start.lo = gf_read_u32(gf);
        if (compressed(gf)) {
            end.hi = start.hi + static_cast<uint32_t>(gf_read_varint_i32(gf));
            end.lo = start.lo + static_cast<uint32_t>(gf_read_varint_i32(gf));
        } else {
            end.hi = gf_read_u32(gf);
            end.lo = gf_read_u32(gf);
        }
        break;
    default:
        break;
    }
}

// Reverses the bytes of each word in place, so a second call restores the array.
void gf_swap_u32_array(uint32_t *array, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        array[i] = __builtin_bswap32(array[i]);
}

void gf_write_u32_array(GFile *gf, const uint32_t *array, uint64_t count)
{
    // An empty array writes no padding either, and the reader returns early in the same way to
    // stay in step.
    if (count == 0)
        return;
    if (gf->block_mode) {
        gf_write_fill(gf, 4);
        // Blocks are written in the host's order (little-endian here).
        gf_write_bytes(gf, array, 4 * count);
        return;
    }
    for (uint64_t i = 0; i < count; ++i)
        gf_write_u32(gf, array[i]);
}

void gf_read_u32_array(GFile *gf, uint32_t *array, uint64_t count)
{
    if (count == 0)
        return;
    if (gf->block_mode) {
        // The padding lies before the data and must be consumed first, or each word would be read
        // from the wrong offset.
        gf_check_fill(gf, 4);
        gf_read_bytes(gf, array, 4 * count);
        // Blocks from a file in the other byte order are turned around after the bulk read.
        if (!gf->host_order_blocks)
            gf_swap_u32_array(array, count);
        return;
    }
    for (uint64_t i = 0; i < count; ++i)
        array[i] = gf_read_u32(gf);
}
