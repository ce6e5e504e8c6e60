// Generic target address.
//
// A gadr is eight bytes, the low 32-bit word first. How much of it counts,
// how arithmetic wraps and what reads as invalid depend on one process-wide
// address mode:
//   0 "16bit"        the 16-bit offset (low half of lo) only
//   1 "16bit-16seg"  offset and segment (upper half of lo)
//   2 "32bit"        lo (the start-up mode)
//   3 "64bit"        both words
// Files carry the mode as an encoding byte (2, 66, 4, 8). Both words all ones
// is the invalid address.
//
// Code that reads data written for another width switches the mode for the
// duration and restores the value gadr_set_mode returned before anything else
// reads addresses. Single-threaded: the mode is a plain global.
//
// Errors and warnings go to gen_error / gen_warning and the operation goes on
// with a documented fallback; nothing here ends the program. Nothing
// allocates except the two text forms, which hand out round-robin scratch
// buffers (valid for the next 7 scratch uses; never freed by the caller).
#ifndef OSTRIX_TARGET_RECORDS_GADR_H
#define OSTRIX_TARGET_RECORDS_GADR_H

#include <cstdint>

#include "target/records/gadr_record.h"

enum : uint32_t {
    GADR_MODE_16BIT = 0,
    GADR_MODE_16BIT_16SEG = 1,
    GADR_MODE_32BIT = 2,
    GADR_MODE_64BIT = 3,
};

// Mode and encodings.
uint32_t gadr_set_mode(uint32_t mode);  // returns the previous mode
uint32_t gadr_get_mode(void);
bool gadr_is_mode_16bit(void);
bool gadr_is_mode_16bit_16seg(void);
bool gadr_is_mode_32bit(void);
bool gadr_is_mode_64bit(void);
const char *adr_name_from_mode(uint32_t mode);
uint32_t gadr_get_mode_for_adr_byte_size(uint32_t size, uint32_t segment_size);
uint8_t gadr_encoding_from_mode(uint32_t mode);
uint32_t gadr_mode_from_encoding(uint8_t encoding);

// Construction and raw access; these ignore the mode.
gadr &gadr_copy(gadr &dst, const gadr &src);
gadr &gadr_from_u32(gadr &a, uint32_t v);
gadr &gadr_from_u64(gadr &a, uint64_t v);
void gadr_clear(gadr &a);
gadr &gadr_set_invalid(gadr &a);
uint64_t gadr_to_u64(const gadr &a);
gadr &gadr_sign_extend(gadr &a);
// False (hi cleared, optional warning) when a holds bits outside its mode.
bool gadr_check_format(gadr &a, bool warn);

// Predicates.
bool gadr_is_zero(const gadr &a);
bool gadr_is_nonzero(const gadr &a);
bool gadr_is_invalid(const gadr &a);
bool gadr_is_valid(const gadr &a);
bool gadr_is_null_or_invalid(const gadr &a);
bool gadr_is_usable(const gadr &a);

// Unsigned comparisons; three-way results are -1, 0, 1.
int32_t gadr_compare(const gadr &a, const gadr &b);
bool gadr_less(const gadr &a, const gadr &b);
bool gadr_less_equal(const gadr &a, const gadr &b);
bool gadr_equal(const gadr &a, const gadr &b);
bool gadr_not_equal(const gadr &a, const gadr &b);
int32_t gadr_compare_u64(const gadr &a, uint64_t v);
int32_t gadr_compare_u32(const gadr &a, uint32_t v);
bool gadr_less_u32(const gadr &a, uint32_t v);
bool gadr_less_equal_u32(const gadr &a, uint32_t v);
// b is at or after a, allowing for a wrap of the address space.
bool gadr_wrap_le(const gadr &a, const gadr &b);
bool gadr_wrap_gt(const gadr &a, const gadr &b);
gadr &gadr_min(gadr &r, const gadr &a, const gadr &b);
gadr &gadr_max(gadr &r, const gadr &a, const gadr &b);
const gadr &gadr_min_ref(const gadr &a, const gadr &b);
const gadr &gadr_max_ref(const gadr &a, const gadr &b);

// Arithmetic, wrapping at the width of the mode's significant part. In-place
// forms change and return their first argument.
gadr &gadr_add(gadr &a, const gadr &b);
gadr *gadr_add_if_valid(gadr &a, const gadr &b);  // null when a is invalid
gadr &gadr_add_u32(gadr &a, int32_t n);            // n is signed
gadr *gadr_add_u32_if_valid(gadr &a, int32_t n);
gadr &gadr_add_u64(gadr &a, uint64_t v);
gadr &gadr_sub(gadr &a, const gadr &b);
gadr &gadr_sub_i32(gadr &a, int32_t n);
gadr &gadr_sub_u64(gadr &a, uint64_t v);
gadr &gadr_sum(gadr &r, const gadr &a, const gadr &b);
gadr &gadr_offset(gadr &r, const gadr &a, int32_t n);
gadr &gadr_offset_u64(gadr &r, const gadr &a, uint64_t v);
gadr &gadr_offset_neg(gadr &r, const gadr &a, int32_t n);
gadr &gadr_offset_neg_u64(gadr &r, const gadr &a, uint64_t v);
gadr &gadr_difference(gadr &r, const gadr &a, const gadr &b);
int64_t gadr_distance(const gadr &a, const gadr &b);
uint64_t gadr_difference_u64(const gadr &a, const gadr &b);

// Value-returning forms.
gadr gadr_plus(const gadr &a, const gadr &b);
gadr gadr_plus_i32(const gadr &a, int32_t n);
gadr gadr_plus_u32(const gadr &a, uint32_t n);
gadr gadr_minus(const gadr &a, const gadr &b);
gadr gadr_minus_i32(const gadr &a, int32_t n);
gadr gadr_minus_u32(const gadr &a, uint32_t n);
gadr gadr_masked(const gadr &a, uint32_t m);
gadr gadr_shifted_right(const gadr &a, uint32_t n);
gadr gadr_shifted_left(const gadr &a, uint32_t n);
// On the 64-bit image whatever the mode.
gadr gadr_plus_raw64(const gadr &a, uint64_t v);
gadr gadr_minus_raw64(const gadr &a, uint64_t v);
gadr gadr_post_increment(gadr &a);
gadr gadr_post_decrement(gadr &a);

// Bit operations (mode-independent).
gadr &gadr_and(gadr &a, const gadr &b);
gadr &gadr_or(gadr &a, const gadr &b);
gadr &gadr_and_u32(gadr &a, uint32_t m);
gadr &gadr_or_u32(gadr &a, uint32_t m);

// Scaling and alignment. In the 64-bit mode mul and div act by the largest
// power of two not above n. A factor, divisor or alignment of 0 changes
// nothing.
gadr &gadr_mul(gadr &a, uint32_t n);
gadr &gadr_div(gadr &a, uint32_t n);
gadr &gadr_shift_left(gadr &a, uint32_t n);
gadr &gadr_shift_right(gadr &a, uint32_t n);
gadr &gadr_align_down(gadr &a, uint32_t n);
gadr &gadr_align_up(gadr &a, uint32_t n);

// Position of a against the half-open range [low, high): -1 below, 0 inside,
// 1 above. A range with high below low wraps round the top of the space.
int32_t gadr_in_range(const gadr &a, const gadr &low, const gadr &high);
int32_t gadr_in_range_len(const gadr &a, const gadr &base, int32_t len);
int32_t gadr_in_range_len64(const gadr &a, const gadr &base, uint64_t len);
int32_t gadr_in_range_u32(const gadr &a, uint32_t low, uint32_t high);
int32_t gadr_in_range_u32_len(const gadr &a, uint32_t low, uint32_t len);
bool gadr_range_contains(const gadr &a, const gadr &low, const gadr &high);
bool gadr_range_below(const gadr &a, const gadr &low, const gadr &high);
bool gadr_range_above(const gadr &a, const gadr &low, const gadr &high);

// Text.
const char *gadr_to_string(const gadr &a);
const char *gadr_to_short_string(const gadr &a);
// Hexadecimal address, optionally "0x"-prefixed, one group of up to 8 digits
// or two ("hi_lo" or more than 8 digits); returns the position after what was
// consumed.
const char *gadr_scan_hex(const char *text, uint32_t *lo, uint32_t *hi);
// Scans and stores by mode (divided by scale below the 64-bit mode; a scale
// of 0 counts as 1).
const char *gadr_scan(const char *text, uint32_t scale, gadr &a);
// True when *text moved.
bool gadr_scan_advance(const char **text, uint32_t scale, gadr &a);

#endif  // OSTRIX_TARGET_RECORDS_GADR_H
