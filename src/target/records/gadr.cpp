// Generic target address: every operation dispatches on the one global mode.
#include "target/records/gadr.h"

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genout.h"

namespace {

// Shared by every mode-dependent operation below, so one gadr value can compare, wrap or print
// differently once the mode changes. Most functions test for the 16-bit and 64-bit modes and let
// the 32-bit rules be the fall-through.
uint32_t g_mode = GADR_MODE_32BIT;

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// One row per mode, indexed by the GADR_MODE_ value itself, so the order of kModes must follow the
// enum. gadr_mode_from_encoding returns the row index as the mode.
struct ModeRow {
    const char *name;
    uint8_t encoding;
};
constexpr ModeRow kModes[] = {
    {"16bit", 2},
    {"16bit-16seg", 66},
    {"32bit", 4},
    {"64bit", 8},
};

// Both 16-bit modes keep the offset in the low half of lo and share offset-only arithmetic. Code
// that must treat the segment differently tests g_mode directly.
inline bool is16(void)
{
    return g_mode == GADR_MODE_16BIT || g_mode == GADR_MODE_16BIT_16SEG;
}
inline bool is64(void) { return g_mode == GADR_MODE_64BIT; }

inline uint32_t off(const gadr &a) { return a.lo & 0xFFFFu; }
inline uint32_t seg(const gadr &a) { return a.lo >> 16; }
// Replaces the offset and keeps the segment half. Masking v drops a carry or borrow, so adding 1
// to 0x0002FFFF gives 0x00020000, not the next segment.
inline void set_off(gadr &a, uint32_t v)
{
    a.lo = (a.lo & 0xFFFF0000u) | (v & 0xFFFFu);
}
// Masks both parts because callers pass raw unsigned sums and differences, which may have run past
// 16 bits in either direction.
inline uint32_t make_lo(uint32_t segment, uint32_t offset)
{
    return ((segment & 0xFFFFu) << 16) | (offset & 0xFFFFu);
}
// The 64-bit arithmetic goes through image and set_image so that carries and borrows cross from lo
// into hi.
inline uint64_t image(const gadr &a)
{
    return (static_cast<uint64_t>(a.hi) << 32) | a.lo;
}
inline void set_image(gadr &a, uint64_t v)
{
    a.lo = static_cast<uint32_t>(v);
    a.hi = static_cast<uint32_t>(v >> 32);
}
// Compares instead of subtracting: an unsigned difference wraps and would lose the sign for values
// far apart.
template <typename T>
inline int32_t three_way(T x, T y)
{
    return x < y ? -1 : (x > y ? 1 : 0);
}
// Widens a signed step for modulo 2^64 arithmetic: -4 becomes 0xFFFFFFFFFFFFFFFC, and adding that
// subtracts 4.
inline uint64_t sext32(int32_t n)
{
    return static_cast<uint64_t>(static_cast<int64_t>(n));
}

// floor(log2 n) for n > 0.
uint32_t log2_floor(uint32_t n)
{
    // Counts halvings until 1 is left: 12, 6, 3, 1 gives 3.
    uint32_t k = 0;
    while (n > 1) {
        n >>= 1;
        ++k;
    }
    return k;
}

// A wrapped range (high < low) is accepted when it covers less than half the
// space (16 and 32 bits), or, at 64 bits, when it runs from the top 4 GiB
// into the bottom 4 GiB.
template <typename T>
int32_t range_position(T x, T low, T high, bool wrapped_ok)
{
    // With low 0xFFFFFFF0 and high 0x10, x = 8 is below low but also below high, so it lies in the
    // wrapped part and gives 0. x = 0x10 lies in the gap and gives -1.
    if (x < low) {
        if (x >= high || high >= low)
            return -1;
        if (wrapped_ok)
            return 0;
        gen_warning("gadr: invalid range");
        return -1;
    }
    // Here x is at or above low. An empty range (low equal to high) therefore reports 1 for x
    // equal to low, never 0.
    if (x < high)
        return 0;
    if (high >= low)
        return 1;
    // high is below low, so everything from low to the top of the space belongs to the wrapped
    // range.
    if (wrapped_ok)
        return 0;
    gen_warning("gadr: invalid range");
    return 1;
}

int32_t range16(uint32_t x, uint32_t low, uint32_t high)
{
    // The callers pass whole lo words and unmasked sums. Base 0xFFF0 with length 0x20 ends at
    // 0x10010, which the mask turns into 0x0010, a wrapped range.
    x &= 0xFFFFu;
    low &= 0xFFFFu;
    high &= 0xFFFFu;
    // The signed 16-bit difference is non-negative when the range covers less than 0x8000. The
    // result matters only when high is below low.
    bool ok = static_cast<int16_t>(static_cast<uint16_t>(high - low)) >= 0;
    return range_position<uint32_t>(x, low, high, ok);
}

int32_t range32(uint32_t x, uint32_t low, uint32_t high)
{
    bool ok = static_cast<int32_t>(high - low) >= 0;
    return range_position<uint32_t>(x, low, high, ok);
}

int32_t range64(uint64_t x, uint64_t low, uint64_t high)
{
    bool ok = (low >> 32) == kAllOnes && (high >> 32) == 0;
    return range_position<uint64_t>(x, low, high, ok);
}

// *digit is written only when the character is a hexadecimal digit.
bool is_hex(char c, uint32_t *digit)
{
    if (c >= '0' && c <= '9') {
        *digit = static_cast<uint32_t>(c - '0');
        return true;
    }
    if (c >= 'a' && c <= 'f') {
        *digit = static_cast<uint32_t>(c - 'a' + 10);
        return true;
    }
    if (c >= 'A' && c <= 'F') {
        *digit = static_cast<uint32_t>(c - 'A' + 10);
        return true;
    }
    return false;
}

// Reads up to 8 hexadecimal digits; returns how many.
int read_hex_group(const char **p, uint32_t *value)
{
    uint32_t v = 0;
    int n = 0;
    uint32_t d;
    // Eight digits fill v exactly, so the limit keeps the shift from losing high digits. The
    // terminating null is not a digit and ends the loop as well.
    while (n < 8 && is_hex(**p, &d)) {
        v = (v << 4) | d;
        ++*p;
        ++n;
    }
    *value = v;
    return n;
}

inline bool is_letter_or_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
}

// The 32 is also the limit given to each gen_snprintf call. The longest text, "0x" with two groups
// of 8 digits and an underscore, takes 20 bytes with its terminator.
char *text_buffer(void)
{
    return static_cast<char *>(gen_scratch_buffer(8, 32));
}

}  // namespace

// ---- mode and encodings ----

uint32_t gadr_set_mode(uint32_t mode)
{
    // The old mode is handed back so that a caller can switch for a while and then restore it with
    // a second call. The new value is stored without a range check.
    uint32_t old = g_mode;
    g_mode = mode;
    return old;
}

uint32_t gadr_get_mode(void) { return g_mode; }
bool gadr_is_mode_16bit(void) { return g_mode == GADR_MODE_16BIT; }
bool gadr_is_mode_16bit_16seg(void) { return g_mode == GADR_MODE_16BIT_16SEG; }
bool gadr_is_mode_32bit(void) { return g_mode == GADR_MODE_32BIT; }
bool gadr_is_mode_64bit(void) { return g_mode == GADR_MODE_64BIT; }

const char *adr_name_from_mode(uint32_t mode)
{
    if (mode < 4)
        return kModes[mode].name;
    gen_error("[adr_name_from_mode]: unknown mode!");
    return "unknown";
}

// Only four size pairs are known: 8, 4 or 2 bytes without a segment, and 2 with a 2-byte segment.
// Any other pair reports an error and falls back to the 32-bit mode.
uint32_t gadr_get_mode_for_adr_byte_size(uint32_t size, uint32_t segment_size)
{
    if (segment_size == 0) {
        if (size == 8)
            return GADR_MODE_64BIT;
        if (size == 4)
            return GADR_MODE_32BIT;
        if (size == 2)
            return GADR_MODE_16BIT;
    } else if (size == 2 && segment_size == 2) {
        return GADR_MODE_16BIT_16SEG;
    }
    gen_error("[gadr_get_mode_for_adr_byte_size]: bad adr parameters");
    return GADR_MODE_32BIT;
}

uint8_t gadr_encoding_from_mode(uint32_t mode)
{
    if (mode < 4)
        return kModes[mode].encoding;
    gen_error("[gadr_encoding_from_mode]: unknown mode!");
    return 4;
}

uint32_t gadr_mode_from_encoding(uint8_t encoding)
{
    for (uint32_t m = 0; m < 4; ++m) {
        if (kModes[m].encoding == encoding)
            return m;
    }
    gen_error("[gadr_mode_from_encoding]: unknown mode!");
    return GADR_MODE_32BIT;
}

// ---- construction ----

gadr &gadr_copy(gadr &dst, const gadr &src)
{
    dst = src;
    return dst;
}

// Zero-extends. 0xFFFFFFFF stored this way reads as invalid in the 16-bit and 32-bit modes, but in
// the 64-bit mode it is an ordinary address just below 4 GiB.
gadr &gadr_from_u32(gadr &a, uint32_t v)
{
    a.lo = v;
    a.hi = 0;
    return a;
}

gadr &gadr_from_u64(gadr &a, uint64_t v)
{
    set_image(a, v);
    return a;
}

void gadr_clear(gadr &a)
{
    a.lo = 0;
    a.hi = 0;
}

// Setting both words makes the value read as invalid in every mode, whichever part gadr_is_invalid
// looks at.
gadr &gadr_set_invalid(gadr &a)
{
    a.lo = kAllOnes;
    a.hi = kAllOnes;
    return a;
}

uint64_t gadr_to_u64(const gadr &a) { return image(a); }

gadr &gadr_sign_extend(gadr &a)
{
    // A nonzero hi is taken as already extended and kept. With hi 0, lo 0x80000000 becomes
    // 0xFFFFFFFF_80000000, while lo 0x7FFFFFFF stays unchanged.
    if (is64() && a.hi == 0)
        a.hi = (a.lo & 0x80000000u) ? kAllOnes : 0;
    return a;
}

bool gadr_check_format(gadr &a, bool warn)
{
    // The invalid address has hi bits set in every mode, so it must be accepted before the
    // per-mode tests, which would reject it.
    if (a.lo == kAllOnes && a.hi == kAllOnes)
        return true;
    bool ok;
    const char *what = nullptr;
    switch (g_mode) {
    case GADR_MODE_16BIT:
        // A lo of all ones with hi 0 also passes here, although its upper half is set: it is the
        // invalid address in 32-bit form.
        ok = a.hi == 0 && (seg(a) == 0 || a.lo == kAllOnes);
        what = "gadr: invalid 16bit address format";
        break;
    case GADR_MODE_16BIT_16SEG:
        ok = a.hi == 0;
        what = "gadr: invalid 16bit_16seg address format";
        break;
    case GADR_MODE_32BIT:
        ok = a.hi == 0;
        what = "gadr: invalid 32bit address format";
        break;
    default:
        ok = true;
        break;
    }
    if (ok)
        return true;
    if (warn)
        gen_warning("%s", what);
    // Only hi is repaired. Stray upper bits of lo in the 16-bit mode stay in place, and the false
    // result is the caller's only sign of them.
    a.hi = 0;
    return false;
}

// ---- predicates ----

bool gadr_is_zero(const gadr &a)
{
    // With segments, an address is zero when its offset is, whatever the segment: 0x00020000
    // counts as zero here.
    if (g_mode == GADR_MODE_16BIT_16SEG)
        return off(a) == 0 && a.hi == 0;
    return a.lo == 0 && a.hi == 0;
}

bool gadr_is_nonzero(const gadr &a) { return !gadr_is_zero(a); }

// The 16-bit modes judge by the offset alone, so with segments 0x0002FFFF is invalid too. The
// 32-bit mode ignores hi.
bool gadr_is_invalid(const gadr &a)
{
    if (is16())
        return off(a) == 0xFFFFu;
    if (is64())
        return a.lo == kAllOnes && a.hi == kAllOnes;
    return a.lo == kAllOnes;
}

bool gadr_is_valid(const gadr &a) { return !gadr_is_invalid(a); }

bool gadr_is_null_or_invalid(const gadr &a)
{
    if (is16())
        return a.lo == 0 || off(a) == 0xFFFFu;
    if (is64())
        return (a.lo == 0 && a.hi == 0) || (a.lo == kAllOnes && a.hi == kAllOnes);
    return a.lo == 0 || a.lo == kAllOnes;
}

// Not the exact opposite of gadr_is_null_or_invalid in the 16-bit modes: that one needs all of lo
// to be 0, this one looks at the offset. 0x00020000 is neither null nor usable.
bool gadr_is_usable(const gadr &a)
{
    if (is16())
        return off(a) != 0 && off(a) != 0xFFFFu;
    if (is64())
        return !(a.lo == 0 && a.hi == 0) && !(a.lo == kAllOnes && a.hi == kAllOnes);
    return a.lo != 0 && a.lo != kAllOnes;
}

// ---- comparison ----

int32_t gadr_compare(const gadr &a, const gadr &b)
{
    // The 16bit-16seg mode falls through to the whole lo word, so the segment ranks above the
    // offset: 0x00020000 is greater than 0x0001FFFF.
    if (g_mode == GADR_MODE_16BIT)
        return three_way(off(a), off(b));
    if (is64())
        return three_way(image(a), image(b));
    return three_way(a.lo, b.lo);
}

bool gadr_less(const gadr &a, const gadr &b) { return gadr_compare(a, b) < 0; }
bool gadr_less_equal(const gadr &a, const gadr &b) { return gadr_compare(a, b) <= 0; }
bool gadr_equal(const gadr &a, const gadr &b) { return gadr_compare(a, b) == 0; }
bool gadr_not_equal(const gadr &a, const gadr &b) { return gadr_compare(a, b) != 0; }

// The address is widened and v is not cut down, so below the 64-bit mode a v of 4 GiB or more is
// greater than every address.
int32_t gadr_compare_u64(const gadr &a, uint64_t v)
{
    if (g_mode == GADR_MODE_16BIT)
        return three_way<uint64_t>(off(a), v);
    if (is64())
        return three_way(image(a), v);
    return three_way<uint64_t>(a.lo, v);
}

int32_t gadr_compare_u32(const gadr &a, uint32_t v)
{
    if (g_mode == GADR_MODE_16BIT)
        return three_way(off(a), v);
    // Any nonzero hi already puts the address above every 32-bit value, so lo need not be looked
    // at.
    if (is64() && a.hi != 0)
        return 1;
    return three_way(a.lo, v);
}

bool gadr_less_u32(const gadr &a, uint32_t v) { return gadr_compare_u32(a, v) < 0; }
bool gadr_less_equal_u32(const gadr &a, uint32_t v) { return gadr_compare_u32(a, v) <= 0; }

bool gadr_wrap_le(const gadr &a, const gadr &b)
{
    if (g_mode == GADR_MODE_16BIT) {
        // From 0xFFF0 to 0x0010 the difference is 0x0020, positive as a signed 16-bit number, so
        // the lower value counts as lying after the wrap.
        return off(b) >= off(a) ||
               static_cast<int16_t>(static_cast<uint16_t>(off(b) - off(a))) >= 0;
    }
    if (is64()) {
        // Across the wrap, 64-bit addresses count as ordered only from the top 4 GiB into the
        // bottom 4 GiB, the same rule as range64.
        return b.hi > a.hi || (b.hi == a.hi && b.lo >= a.lo) ||
               (a.hi == kAllOnes && b.hi == 0);
    }
    return b.lo >= a.lo || static_cast<int32_t>(b.lo - a.lo) >= 0;
}

bool gadr_wrap_gt(const gadr &a, const gadr &b) { return !gadr_wrap_le(a, b); }

gadr &gadr_min(gadr &r, const gadr &a, const gadr &b)
{
    if (is64()) {
        r = gadr_compare(a, b) <= 0 ? a : b;
        return r;
    }
    if (g_mode == GADR_MODE_16BIT)
        gen_error("gadr: unimplemented 16bit case");
    // Both low words are read before r.lo is written, so r may be the same object as a or b.
    r.lo = a.lo < b.lo ? a.lo : b.lo;
    r.hi = 0;
    return r;
}

gadr &gadr_max(gadr &r, const gadr &a, const gadr &b)
{
    if (is64()) {
        r = gadr_compare(a, b) >= 0 ? a : b;
        return r;
    }
    if (g_mode == GADR_MODE_16BIT)
        gen_error("gadr: unimplemented 16bit case");
    r.lo = a.lo > b.lo ? a.lo : b.lo;
    r.hi = 0;
    return r;
}

// Returns one of the arguments themselves, a on a tie, so the reference lives no longer than the
// object passed in. gadr_min makes a copy instead.
const gadr &gadr_min_ref(const gadr &a, const gadr &b)
{
    if (is64())
        return gadr_compare(a, b) <= 0 ? a : b;
    if (g_mode == GADR_MODE_16BIT)
        gen_error("gadr: unimplemented 16bit case");
    return a.lo <= b.lo ? a : b;
}

const gadr &gadr_max_ref(const gadr &a, const gadr &b)
{
    if (is64())
        return gadr_compare(a, b) >= 0 ? a : b;
    if (g_mode == GADR_MODE_16BIT)
        gen_error("gadr: unimplemented 16bit case");
    return a.lo >= b.lo ? a : b;
}

// ---- arithmetic ----

gadr &gadr_add(gadr &a, const gadr &b)
{
    // Only b's offset is added in the 16-bit modes; a keeps its own segment. gadr_sum, by
    // contrast, adds the segments too.
    if (is16())
        set_off(a, off(a) + off(b));
    else if (is64())
        set_image(a, image(a) + image(b));
    else
        a.lo += b.lo;
    return a;
}

gadr *gadr_add_if_valid(gadr &a, const gadr &b)
{
    // The invalid address must not become an ordinary one by arithmetic: all ones plus 1 would
    // wrap to 0. a is left unchanged when null is returned.
    if (gadr_is_invalid(a))
        return nullptr;
    return &gadr_add(a, b);
}

gadr &gadr_add_u32(gadr &a, int32_t n)
{
    if (is16())
        set_off(a, off(a) + static_cast<uint32_t>(n));
    else if (is64())
        set_image(a, image(a) + sext32(n));
    else
        a.lo += static_cast<uint32_t>(n);
    return a;
}

gadr *gadr_add_u32_if_valid(gadr &a, int32_t n)
{
    if (gadr_is_invalid(a))
        return nullptr;
    return &gadr_add_u32(a, n);
}

gadr &gadr_add_u64(gadr &a, uint64_t v)
{
    if (is16())
        set_off(a, off(a) + static_cast<uint32_t>(v));
    else if (is64())
        set_image(a, image(a) + v);
    else
        a.lo += static_cast<uint32_t>(v);
    return a;
}

gadr &gadr_sub(gadr &a, const gadr &b)
{
    switch (g_mode) {
    case GADR_MODE_16BIT:
        a.lo = (off(a) - off(b)) & 0xFFFFu;
        a.hi = 0;
        break;
    case GADR_MODE_16BIT_16SEG:
        // Segment and offset are subtracted separately, with no borrow between them: 0x00030000
        // minus 0x00010001 gives 0x0002FFFF.
        a.lo = make_lo(seg(a) - seg(b), off(a) - off(b));
        a.hi = 0;
        break;
    case GADR_MODE_64BIT:
        set_image(a, image(a) - image(b));
        break;
    default:
        a.lo -= b.lo;
        a.hi = 0;
        break;
    }
    return a;
}

gadr &gadr_sub_i32(gadr &a, int32_t n)
{
    if (is16())
        set_off(a, off(a) - static_cast<uint32_t>(n));
    else if (is64())
        set_image(a, image(a) - sext32(n));
    else
        a.lo -= static_cast<uint32_t>(n);
    return a;
}

gadr &gadr_sub_u64(gadr &a, uint64_t v)
{
    if (is16())
        set_off(a, off(a) - static_cast<uint32_t>(v));
    else if (is64())
        set_image(a, image(a) - v);
    else
        a.lo -= static_cast<uint32_t>(v);
    return a;
}

gadr &gadr_sum(gadr &r, const gadr &a, const gadr &b)
{
    switch (g_mode) {
    case GADR_MODE_16BIT:
        r.lo = (off(a) + off(b)) & 0xFFFFu;
        r.hi = 0;
        break;
    case GADR_MODE_16BIT_16SEG:
        r.lo = make_lo(seg(a) + seg(b), off(a) + off(b));
        r.hi = 0;
        break;
    case GADR_MODE_64BIT:
        set_image(r, image(a) + image(b));
        break;
    default:
        r.lo = a.lo + b.lo;
        r.hi = 0;
        break;
    }
    return r;
}

namespace {

// r = a + delta (delta already reduced to the mode's arithmetic).
gadr &offset_by(gadr &r, const gadr &a, uint64_t delta)
{
    switch (g_mode) {
    case GADR_MODE_16BIT:
        r.lo = (off(a) + static_cast<uint32_t>(delta)) & 0xFFFFu;
        r.hi = 0;
        break;
    case GADR_MODE_16BIT_16SEG:
        r.lo = make_lo(seg(a), off(a) + static_cast<uint32_t>(delta));
        r.hi = 0;
        break;
    case GADR_MODE_64BIT:
        set_image(r, image(a) + delta);
        break;
    default:
        r.lo = a.lo + static_cast<uint32_t>(delta);
        r.hi = 0;
        break;
    }
    return r;
}

}  // namespace

gadr &gadr_offset(gadr &r, const gadr &a, int32_t n)
{
    return offset_by(r, a, sext32(n));
}

gadr &gadr_offset_u64(gadr &r, const gadr &a, uint64_t v)
{
    return offset_by(r, a, v);
}

gadr &gadr_offset_neg(gadr &r, const gadr &a, int32_t n)
{
    // Negating after the widening, in unsigned arithmetic, avoids signed overflow for the most
    // negative n: -0x80000000 becomes an offset of +0x80000000.
    return offset_by(r, a, 0 - sext32(n));
}

gadr &gadr_offset_neg_u64(gadr &r, const gadr &a, uint64_t v)
{
    return offset_by(r, a, 0 - v);
}

gadr &gadr_difference(gadr &r, const gadr &a, const gadr &b)
{
    // Same shape as the in-place subtraction, into a separate result.
    gadr t = a;
    // Working on a copy lets r be the same object as a or b.
    gadr_sub(t, b);
    r = t;
    return r;
}

int64_t gadr_distance(const gadr &a, const gadr &b)
{
    // Reading the 16-bit difference as signed gives the short way round the wrap: 0x0002 against
    // 0xFFFE is 4, and the reverse is -4.
    if (is16())
        return static_cast<int16_t>(static_cast<uint16_t>(off(a) - off(b)));
    return static_cast<int32_t>(a.lo - b.lo);
}

// The 16-bit result is sign-extended, the 32-bit one zero-extended. For 1 minus 2 the 16-bit modes
// give sixteen F digits, the 32-bit mode 0x00000000FFFFFFFF.
uint64_t gadr_difference_u64(const gadr &a, const gadr &b)
{
    if (is16()) {
        int64_t d = static_cast<int16_t>(static_cast<uint16_t>(off(a) - off(b)));
        return static_cast<uint64_t>(d);
    }
    if (is64())
        return image(a) - image(b);
    return static_cast<uint32_t>(a.lo - b.lo);
}

// ---- value-returning forms ----

gadr gadr_plus(const gadr &a, const gadr &b)
{
    gadr r = a;
    return gadr_add(r, b);
}

gadr gadr_plus_i32(const gadr &a, int32_t n)
{
    gadr r = a;
    // Sign extension is what separates this from gadr_plus_u32. In the 64-bit mode the bits
    // 0xFFFFFFFC step back by 4 here, but forward by nearly 4 GiB there.
    return gadr_add_u64(r, sext32(n));
}

gadr gadr_plus_u32(const gadr &a, uint32_t n)
{
    gadr r = a;
    return gadr_add_u64(r, n);
}

gadr gadr_minus(const gadr &a, const gadr &b)
{
    gadr r = a;
    return gadr_sub(r, b);
}

gadr gadr_minus_i32(const gadr &a, int32_t n)
{
    gadr r = a;
    return gadr_sub_u64(r, sext32(n));
}

gadr gadr_minus_u32(const gadr &a, uint32_t n)
{
    gadr r = a;
    return gadr_sub_u64(r, n);
}

gadr gadr_masked(const gadr &a, uint32_t m)
{
    gadr r = a;
    return gadr_and_u32(r, m);
}

gadr gadr_shifted_right(const gadr &a, uint32_t n)
{
    gadr r = a;
    return gadr_shift_right(r, n);
}

gadr gadr_shifted_left(const gadr &a, uint32_t n)
{
    gadr r = a;
    return gadr_shift_left(r, n);
}

// set_image fills both words, so a carry reaches hi even in the narrow modes, where gadr_plus
// would wrap.
gadr gadr_plus_raw64(const gadr &a, uint64_t v)
{
    gadr r;
    set_image(r, image(a) + v);
    return r;
}

gadr gadr_minus_raw64(const gadr &a, uint64_t v)
{
    gadr r;
    set_image(r, image(a) - v);
    return r;
}

gadr gadr_post_increment(gadr &a)
{
    gadr old = a;
    gadr_add_u64(a, 1);
    return old;
}

gadr gadr_post_decrement(gadr &a)
{
    gadr old = a;
    gadr_sub_u64(a, 1);
    return old;
}

// ---- bit operations ----

gadr &gadr_and(gadr &a, const gadr &b)
{
    a.lo &= b.lo;
    a.hi &= b.hi;
    return a;
}

gadr &gadr_or(gadr &a, const gadr &b)
{
    a.lo |= b.lo;
    a.hi |= b.hi;
    return a;
}

// hi is kept, so a mask such as 0xFFFFF000 clears the low 12 bits of a 64-bit address without
// losing its upper word.
gadr &gadr_and_u32(gadr &a, uint32_t m)
{
    a.lo &= m;
    return a;
}

gadr &gadr_or_u32(gadr &a, uint32_t m)
{
    a.lo |= m;
    return a;
}

// ---- scaling and alignment ----

gadr &gadr_mul(gadr &a, uint32_t n)
{
    if (n <= 1)
        return a;
    // Below the 64-bit mode the invalid address is left alone, since scaling would turn the
    // sentinel into an ordinary address: offset 0xFFFF times 2 would become 0xFFFE.
    if (is16()) {
        if (gadr_is_valid(a))
            set_off(a, off(a) * n);
    } else if (is64()) {
        // The shift is exact only for powers of two. With n = 12, 0x100 becomes 0x800 here but
        // 0xC00 in the 32-bit mode.
        set_image(a, image(a) << log2_floor(n));
    } else if (a.lo != kAllOnes) {
        a.lo *= n;
        a.hi = 0;
    }
    return a;
}

gadr &gadr_div(gadr &a, uint32_t n)
{
    if (n <= 1)
        return a;
    // Mirrors gadr_mul: the narrow modes divide truly and skip the invalid address, and the 64-bit
    // mode shifts by log2_floor(n).
    if (is16()) {
        if (gadr_is_valid(a))
            set_off(a, off(a) / n);
    } else if (is64()) {
        set_image(a, image(a) >> log2_floor(n));
    } else if (a.lo != kAllOnes) {
        a.lo /= n;
        a.hi = 0;
    }
    return a;
}

gadr &gadr_shift_left(gadr &a, uint32_t n)
{
    // Shifts in steps of at most 30, because 1u << step must stay within 32 bits. A count of 70
    // runs as 30, 30 and 10, so large counts are well defined and push all bits out.
    while (n > 0) {
        uint32_t step = n > 30 ? 30 : n;
        gadr_mul(a, 1u << step);
        n -= step;
    }
    return a;
}

gadr &gadr_shift_right(gadr &a, uint32_t n)
{
    while (n > 0) {
        uint32_t step = n > 30 ? 30 : n;
        gadr_div(a, 1u << step);
        n -= step;
    }
    return a;
}

gadr &gadr_align_down(gadr &a, uint32_t n)
{
    // The invalid address is a sentinel, not a place: it stays as it is.
    if (n == 0 || gadr_is_invalid(a))
        return a;
    // Dividing and multiplying back needs no power of two in the narrow modes: 23 with n = 10
    // gives 20. In the 64-bit mode only lo changes, which is exact for a power of two because it
    // divides 4 GiB.
    if (is16())
        set_off(a, off(a) / n * n);
    else
        a.lo = a.lo / n * n;
    return a;
}

gadr &gadr_align_up(gadr &a, uint32_t n)
{
    if (n == 0 || gadr_is_invalid(a))
        return a;
    if ((n & (n - 1)) != 0)
        gen_warning("gadr_align_up: expected alignment to be power of 2");
    // The mask clears the low bits after n - 1 has been added. With n = 0x10, 0x1001 goes to
    // 0x1010, while 0x1010 becomes 0x101F and returns to 0x1010.
    uint32_t mask = ~(n - 1);
    if (is16()) {
        set_off(a, (off(a) + n - 1) & mask);
    } else if (is64()) {
        // The addition covers both words so that a carry reaches hi: 0x00000000_FFFFFFF1 aligned
        // to 0x10 becomes 0x00000001_00000000.
        gadr_add_u32(a, static_cast<int32_t>(n - 1));
        a.lo &= mask;
    } else {
        a.lo = (a.lo + n - 1) & mask;
    }
    return a;
}

// ---- ranges ----

int32_t gadr_in_range(const gadr &a, const gadr &low, const gadr &high)
{
    // The 16bit-16seg mode uses range32 on the whole lo word, so its ranges may span segments.
    if (g_mode == GADR_MODE_16BIT)
        return range16(a.lo, low.lo, high.lo);
    if (is64())
        return range64(image(a), image(low), image(high));
    return range32(a.lo, low.lo, high.lo);
}

// The end is base plus len, modulo the mode's width, so a range that crosses the top arrives at
// range_position with high below low. A negative len also yields an end below base.
int32_t gadr_in_range_len(const gadr &a, const gadr &base, int32_t len)
{
    if (g_mode == GADR_MODE_16BIT)
        return range16(a.lo, base.lo, base.lo + static_cast<uint32_t>(len));
    if (is64())
        return range64(image(a), image(base), image(base) + sext32(len));
    return range32(a.lo, base.lo, base.lo + static_cast<uint32_t>(len));
}

int32_t gadr_in_range_len64(const gadr &a, const gadr &base, uint64_t len)
{
    if (g_mode == GADR_MODE_16BIT)
        return range16(a.lo, base.lo, base.lo + static_cast<uint32_t>(len));
    if (is64())
        return range64(image(a), image(base), image(base) + len);
    return range32(a.lo, base.lo, base.lo + static_cast<uint32_t>(len));
}

int32_t gadr_in_range_u32(const gadr &a, uint32_t low, uint32_t high)
{
    if (g_mode == GADR_MODE_16BIT)
        return range16(a.lo, low, high);
    // An address with a nonzero hi lies above any range given by 32-bit bounds.
    if (is64() && a.hi != 0)
        return 1;
    return range32(a.lo, low, high);
}

int32_t gadr_in_range_u32_len(const gadr &a, uint32_t low, uint32_t len)
{
    if (g_mode == GADR_MODE_16BIT)
        return range16(a.lo, low, low + len);
    if (is64() && a.hi != 0) {
        return range64(image(a), low,
                       low + sext32(static_cast<int32_t>(len)));
    }
    return range32(a.lo, low, low + len);
}

bool gadr_range_contains(const gadr &a, const gadr &low, const gadr &high)
{
    return gadr_in_range(a, low, high) == 0;
}

bool gadr_range_below(const gadr &a, const gadr &low, const gadr &high)
{
    return gadr_in_range(a, low, high) == -1;
}

// For an accepted wrapped range this is never true: range_position reports the gap between high
// and low as -1, below.
bool gadr_range_above(const gadr &a, const gadr &low, const gadr &high)
{
    return gadr_in_range(a, low, high) == 1;
}

// ---- text ----

const char *gadr_to_string(const gadr &a)
{
    char *buf = text_buffer();
    switch (g_mode) {
    case GADR_MODE_16BIT:
        // Only the offset is printed, so upper bits of lo do not show in this mode.
        gen_snprintf(buf, 32, "0x%04x", off(a));
        break;
    case GADR_MODE_16BIT_16SEG:
        if (seg(a) != 0)
            gen_snprintf(buf, 32, "0x%04x%04x", seg(a), off(a));
        else
            gen_snprintf(buf, 32, "0x%04x", off(a));
        break;
    case GADR_MODE_64BIT:
        // Both groups are padded to 8 digits. gadr_scan_hex looks for a second group only after a
        // full first one, so this text reads back as the same address.
        gen_snprintf(buf, 32, "0x%08x_%08x", a.hi, a.lo);
        break;
    default:
        gen_snprintf(buf, 32, "0x%08x", a.lo);
        break;
    }
    return buf;
}

const char *gadr_to_short_string(const gadr &a)
{
    char *buf = text_buffer();
    switch (g_mode) {
    case GADR_MODE_16BIT:
        gen_snprintf(buf, 32, "0x%x", off(a));
        break;
    case GADR_MODE_16BIT_16SEG:
        // The offset must keep its 4 digits once a segment precedes it: segment 2 with offset 0x10
        // prints as 0x20010, not 0x210.
        if (seg(a) != 0)
            gen_snprintf(buf, 32, "0x%x%04x", seg(a), off(a));
        else
            gen_snprintf(buf, 32, "0x%x", off(a));
        break;
    case GADR_MODE_64BIT:
        // As with segments, lo is padded only behind a nonzero hi: hi 1 and lo 0x10 print as
        // 0x1_00000010.
        if (a.hi != 0)
            gen_snprintf(buf, 32, "0x%x_%08x", a.hi, a.lo);
        else
            gen_snprintf(buf, 32, "0x%x", a.lo);
        break;
    default:
        gen_snprintf(buf, 32, "0x%x", a.lo);
        break;
    }
    return buf;
}

const char *gadr_scan_hex(const char *text, uint32_t *lo_out, uint32_t *hi_out)
{
    const char *p = text;
    // Besides the blank this skips the control characters 8 to 13, which include tab and the line
    // ends.
    while (*p == ' ' || (*p >= 8 && *p <= 13))
        ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    uint32_t first = 0;
    int n1 = read_hex_group(&p, &first);
    uint32_t lo = first;
    uint32_t hi = 0;
    // Only a full group of 8 digits can be followed by a second. In "1_2" reading stops at the
    // underscore with lo 1 and hi 0.
    if (n1 == 8) {
        if (*p == '_')
            ++p;
        if (is_letter_or_digit(*p)) {
            uint32_t second = 0;
            int n2 = read_hex_group(&p, &second);
            if (n2 == 8) {
                hi = first;
                lo = second;
            } else if (n2 > 0) {
                // One number of 8 + n2 digits.
                uint64_t v = (static_cast<uint64_t>(first) << (4 * n2)) | second;
                // "123456789" gives first 0x12345678, second 9 and n2 1, so v is 0x123456789: lo
                // becomes 0x23456789 and hi 1.
                lo = static_cast<uint32_t>(v);
                hi = static_cast<uint32_t>(v >> 32);
            }
        }
    }
    // Either output pointer may be null when the caller does not need that word.
    if (lo_out)
        *lo_out = lo;
    if (hi_out)
        *hi_out = hi;
    return p;
}

const char *gadr_scan(const char *text, uint32_t scale, gadr &a)
{
    // A null text returns at once and leaves a unchanged. Text without digits, by contrast, stores
    // address 0.
    if (text == nullptr)
        return text;
    uint32_t lo = 0;
    uint32_t hi = 0;
    const char *end = gadr_scan_hex(text, &lo, &hi);
    if (scale == 0)
        scale = 1;
    if (is64()) {
        // A scale other than 1 is reported in this mode, and the address is then stored undivided.
        if (scale != 1)
            gen_error("[gadr_scan]: illegal scale factor");
        a.lo = lo;
        a.hi = hi;
    } else if (is16()) {
        // Divides before cutting to 16 bits, so a scaled value wider than the offset can still
        // fit: "0x1FFFE" with scale 2 gives 0xFFFF.
        a.lo = (lo / scale) & 0xFFFFu;
        a.hi = 0;
    } else {
        a.lo = lo / scale;
        a.hi = 0;
    }
    return end;
}

bool gadr_scan_advance(const char **text, uint32_t scale, gadr &a)
{
    if (text == nullptr || *text == nullptr)
        return false;
    const char *end = gadr_scan(*text, scale, a);
    // Skipped blanks and a bare "0x" also count as movement, so true does not by itself mean that
    // a digit was read.
    bool moved = end != *text;
    *text = end;
    return moved;
}
