// Descriptor sets of any size, and multibyte text.
//
// gen_fdset: descriptors are added with the events wanted (read 1, write 2,
// exception 4), one select waits, then each descriptor can be asked which
// of its events are ready. Clearing keeps the arrays and hash entries, so a
// pass that adds the same descriptors again allocates nothing. The waiting
// uses poll: any number of descriptors of any value is served. One user per
// set.
//
// The multibyte functions measure characters with the host's mblen and find
// character boundaries near a byte limit. The maximum character length is a
// module value, 8 until gen_setlocale sets it; not guarded.
#ifndef OSTRIX_BASE_GENDESCSET_H
#define OSTRIX_BASE_GENDESCSET_H

#include <cstdint>

#include "base/gensys.h"

enum : int32_t {
    GEN_FD_READ = 1,
    GEN_FD_WRITE = 2,
    GEN_FD_EXCEPT = 4,
};

// Select layout: a count, then at the next 8-byte boundary the descriptors
// as 64-bit values; allocated for capacity entries.
struct gen_fdarray {
    uint32_t count;
    uint32_t reserved;
};

inline int64_t *gen_fdarray_items(gen_fdarray *a)
{
    return reinterpret_cast<int64_t *>(a + 1);
}

struct gen_fdhash_entry {
    int32_t fd;
    int32_t events;
    gen_fdhash_entry *next;
};

// Events reported by the last select, by descriptor. Entries are never
// freed while the set lives; a reset moves them to the free list.
struct gen_fdhash {
    uint32_t bucket_count;  // 0 or a power of two from 16 up
    uint32_t entry_count;
    gen_fdhash_entry **buckets;
    gen_fdhash_entry *free_list;
};

// Zero-initialise before the first gen_fdset_clear.
struct gen_fdset {
    int32_t width;  // highest descriptor added + 1
    uint32_t read_capacity;
    gen_fdarray *read;
    uint32_t write_capacity;
    gen_fdarray *write;
    uint32_t except_capacity;
    gen_fdarray *except;
    gen_fdhash *result;
};

// Empties the set (arrays of 64 entries are allocated on first use).
void gen_fdset_clear(gen_fdset *set);
// Adds fd for each of the events given; no check for duplicates.
void gen_fdset_add(int32_t fd, gen_fdset *set, int32_t events);
// Waits for the events added, at most timeout (null: no limit). An empty
// set sleeps for the timeout and gives 0. Returns the number of ready
// entries, 0 on time-out, or -1 (errno set).
int32_t gen_fdset_select(gen_fdset *set, const gen_timeval *timeout);
// events & what the last select reported for fd.
int32_t gen_fdset_test(int32_t fd, const gen_fdset *set, int32_t events);
// Releases the arrays and the hash; the set is then as if zero-initialised.
void gen_fdset_release(gen_fdset *set);

void gen_fdhash_add(gen_fdhash *hash, int32_t fd, int32_t events);
int32_t gen_fdhash_test(const gen_fdhash *hash, int32_t fd, int32_t events);
void gen_fdhash_reset(gen_fdhash *hash);

// ---- Multibyte text -------------------------------------------------------

// setlocale; when locale is given, the maximum character length becomes
// MB_CUR_MAX on success, else 8.
const char *gen_setlocale(int32_t category, const char *locale);
int32_t gen_mb_cur_max(void);
bool gen_is_mb_byte(uint8_t byte);
// -1 for null, 0 at the terminator, 1 for ASCII and invalid sequences, else
// the byte length of the character at p.
int32_t gen_mblen(const char *p);

enum : int32_t {
    GEN_MB_FLOOR = 0,    // last character that ends within the limit
    GEN_MB_FIT = 1,      // first character that would pass the limit
    GEN_MB_CEILING = 2,  // first character that starts past the limit
};

// The character boundary near byte limit of text, by mode; each output may
// be null: byte offset, characters before it, length of the character there.
// Null text gives null.
const char *gen_mb_position(const char *text, int32_t limit, int32_t mode,
                            bool stop_on_invalid, int32_t *offset,
                            int32_t *count, int32_t *length);

// Wrappers; the numeric ones give -268435456 for a null text.
const char *gen_mb_floor(const char *text, int32_t limit);
int32_t gen_mb_floor_offset(const char *text, int32_t limit);
int32_t gen_mb_floor_count(const char *text, int32_t limit);
int32_t gen_mb_floor_length(const char *text, int32_t limit);
const char *gen_mb_fit(const char *text, int32_t limit);
int32_t gen_mb_fit_offset(const char *text, int32_t limit);
int32_t gen_mb_fit_count(const char *text, int32_t limit);
int32_t gen_mb_fit_length(const char *text, int32_t limit);
const char *gen_mb_ceil(const char *text, int32_t limit);
int32_t gen_mb_ceil_offset(const char *text, int32_t limit);
int32_t gen_mb_ceil_count(const char *text, int32_t limit);
int32_t gen_mb_ceil_length(const char *text, int32_t limit);

// 16-bit units before the terminator; 0 for null.
int32_t gen_wcslen16(const uint16_t *text);
// Stores unit at pos and returns the next position; null stays null.
uint16_t *gen_put_wchar16(uint16_t *pos, uint16_t unit);

#endif  // OSTRIX_BASE_GENDESCSET_H
