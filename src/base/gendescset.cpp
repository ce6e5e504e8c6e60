// Descriptor sets and multibyte text: see gendescset.h.
#include "base/gendescset.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "platform/platclock.h"
#include "platform/platpoll.h"

namespace {

// Counted in descriptors, not bytes.
constexpr uint32_t kInitialCapacity = 64;
// Must be a power of two: buckets are chosen by masking with bucket_count - 1, and growth only
// doubles.
constexpr uint32_t kInitialBuckets = 16;
// Returned by the number functions for a null text. Being negative, it cannot be mistaken for an
// offset, count or length.
constexpr int32_t kNoText = -268435456;

// Largest number of bytes in a character of the current locale; 8 until gen_setlocale stores a
// real value.
uint8_t mb_max = 8;

// Callers go on to use the pointer without another test, so this must not return.
[[noreturn]] void no_memory()
{
    gen_fatal(1, "could not allocate memory!");
    // A replaced exit hook that returns leaves no way on.
    abort();
}

gen_fdarray *resize_array(gen_fdarray *a, uint32_t capacity)
{
    // Eight bytes of header and eight per descriptor: capacity 64 takes 520 bytes. The product is
    // formed in 64 bits so that it cannot wrap.
    int64_t bytes = static_cast<int64_t>(capacity) * 8 + 8;
    auto *r = static_cast<gen_fdarray *>(gen_realloc_hook(a, bytes));
    if (r == nullptr)
        no_memory();
    return r;
}

void ensure_array(gen_fdarray **a, uint32_t *capacity)
{
    // Capacity 0 means that no array exists yet, so a zeroed set is a valid start. The count has
    // to be cleared here because the realloc hook's memory is not set by resize_array.
    if (*capacity == 0) {
        *a = resize_array(*a, kInitialCapacity);
        *capacity = kInitialCapacity;
        (*a)->count = 0;
    }
}

// Adds at the end without looking for duplicates. The array doubles when full, so the 65th
// descriptor raises the capacity from 64 to 128.
void append(gen_fdarray **a, uint32_t *capacity, int32_t fd)
{
    ensure_array(a, capacity);
    if ((*a)->count + 1 > *capacity) {
        *a = resize_array(*a, *capacity * 2);
        *capacity *= 2;
    }
    gen_fdarray_items(*a)[(*a)->count++] = fd;
}

uint32_t hash_fd(int32_t fd)
{
    // Wang's shift-add-xor mix on the sign-extended descriptor; shifts to
    // the right keep the sign, as on a signed 64-bit word.
    auto sar = [](uint64_t v, int n) {
        return static_cast<uint64_t>(static_cast<int64_t>(v) >> n);
    };
    uint64_t x = static_cast<uint64_t>(static_cast<int64_t>(fd));
    x += ~(x << 15);
    x ^= sar(x, 10);
    x *= 9;
    x ^= sar(x, 6);
    x += ~(x << 11);
    x ^= sar(x, 16);
    // The callers use only the low bits, as many as the bucket mask keeps.
    return static_cast<uint32_t>(x);
}

// Puts an existing entry at the tail of its chain. It neither looks for duplicates nor touches
// entry_count, as fits moving entries during growth; the bucket array must already exist.
void chain_entry(gen_fdhash *hash, gen_fdhash_entry *e)
{
    gen_fdhash_entry **link = &hash->buckets[hash_fd(e->fd) & (hash->bucket_count - 1)];
    while (*link != nullptr)
        link = &(*link)->next;
    e->next = nullptr;
    *link = e;
}

void grow_buckets(gen_fdhash *hash)
{
    uint32_t old = hash->bucket_count;
    uint32_t now = old == 0 ? kInitialBuckets : old * 2;
    auto **b = static_cast<gen_fdhash_entry **>(gen_realloc_hook(
        hash->buckets,
        static_cast<int64_t>(now) * static_cast<int64_t>(sizeof(gen_fdhash_entry *))));
    if (b == nullptr)
        no_memory();
    hash->buckets = b;
    hash->bucket_count = now;
    // The added part of the reallocated array holds no valid pointers yet.
    for (uint32_t i = old; i < now; ++i)
        b[i] = nullptr;
    if (old == 0)
        return;
    // Take every entry out of the old buckets, then chain it again.
    gen_fdhash_entry *all = nullptr;
    // The mask has changed, so entries may belong elsewhere: a hash of 0x13 sits in bucket 3 of 16
    // but bucket 19 of 32. All are unlinked first, so that none is met again after moving to a
    // later bucket.
    for (uint32_t i = 0; i < old; ++i) {
        gen_fdhash_entry *e = b[i];
        b[i] = nullptr;
        while (e != nullptr) {
            gen_fdhash_entry *next = e->next;
            e->next = all;
            all = e;
            e = next;
        }
    }
    while (all != nullptr) {
        // Saved first because chain_entry overwrites the link.
        gen_fdhash_entry *next = all->next;
        chain_entry(hash, all);
        all = next;
    }
}

void free_chain(gen_fdhash_entry *e)
{
    while (e != nullptr) {
        gen_fdhash_entry *next = e->next;
        gen_free_hook(e);
        e = next;
    }
}

int32_t timeout_ms_for_wait(const gen_timeval *t)
{
    // Null becomes -1. Otherwise part milliseconds round up, so 1500 microseconds give 2; negative
    // sums give 0 and large ones stop at the int32_t maximum.
    if (t == nullptr)
        return -1;
    // Never return before the whole time-out has passed.
    int64_t ms = static_cast<int64_t>(t->seconds) * 1000 +
                 (static_cast<int64_t>(t->microseconds) + 999) / 1000;
    if (ms < 0)
        return 0;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(ms);
}

}  // namespace

// ---- Descriptor sets ------------------------------------------------------

void gen_fdset_clear(gen_fdset *set)
{
    if (set == nullptr)
        return;
    // Starts a new round and also sets up a zeroed set. Arrays, buckets and entries are kept for
    // reuse, so repeated rounds need no new memory unless they grow.
    set->width = 0;
    ensure_array(&set->read, &set->read_capacity);
    ensure_array(&set->write, &set->write_capacity);
    ensure_array(&set->except, &set->except_capacity);
    set->read->count = 0;
    set->write->count = 0;
    set->except->count = 0;
    if (set->result == nullptr) {
        set->result = static_cast<gen_fdhash *>(gen_calloc_hook(1, sizeof(gen_fdhash)));
        if (set->result == nullptr)
            no_memory();
    }
    // Drops the answers of the previous wait; gen_fdset_test gives 0 until the next successful
    // select.
    gen_fdhash_reset(set->result);
}

void gen_fdset_add(int32_t fd, gen_fdset *set, int32_t events)
{
    if (set == nullptr)
        return;
    // Highest descriptor plus one, as in the first argument of POSIX select.
    if (set->width < fd + 1)
        set->width = fd + 1;
    // A descriptor may go into several arrays, one for each event bit asked for.
    if (events & GEN_FD_READ)
        append(&set->read, &set->read_capacity, fd);
    if (events & GEN_FD_WRITE)
        append(&set->write, &set->write_capacity, fd);
    if (events & GEN_FD_EXCEPT)
        append(&set->except, &set->except_capacity, fd);
}

int32_t gen_fdset_select(gen_fdset *set, const gen_timeval *timeout)
{
    if (set == nullptr)
        return -1;
    if (set->result == nullptr) {
        set->result = static_cast<gen_fdhash *>(gen_calloc_hook(1, sizeof(gen_fdhash)));
        if (set->result == nullptr)
            no_memory();
    }
    // No descriptor has been added since the last clear, so the call is a plain sleep; with no
    // time-out it never returns.
    if (set->width < 1) {
        gen_fdhash_reset(set->result);
        if (timeout == nullptr) {
            for (;;)
                plat_sleep_ms(0x7FFFFFFF);
        }
        int64_t ms = static_cast<int64_t>(timeout->seconds) * 1000 +
                     timeout->microseconds / 1000;
        if (ms > 0)
            plat_sleep_ms(ms > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(ms));
        return 0;
    }

    struct Side {
        gen_fdarray *array;
        int32_t event;
    } sides[3] = {{set->read, GEN_FD_READ},
                  {set->write, GEN_FD_WRITE},
                  {set->except, GEN_FD_EXCEPT}};
    int64_t *items[3];
    uint32_t counts[3];
    for (int i = 0; i < 3; ++i) {
        // An empty side is passed as a null array with count 0.
        bool used = sides[i].array != nullptr && sides[i].array->count != 0;
        items[i] = used ? gen_fdarray_items(sides[i].array) : nullptr;
        counts[i] = used ? sides[i].array->count : 0;
    }
    // The item arrays and counts are input and output: after a positive result they are read back
    // as the ready descriptors. The set must therefore be cleared and filled again before the next
    // wait.
    int32_t r = plat_select(items[0], &counts[0], items[1], &counts[1], items[2],
                            &counts[2], timeout_ms_for_wait(timeout));
    // Done before r is examined, so that a time-out or an error leaves no old answers behind.
    gen_fdhash_reset(set->result);
    if (r < 1)
        return r;
    for (int i = 0; i < 3; ++i) {
        if (items[i] == nullptr)
            continue;
        sides[i].array->count = counts[i];
        // A descriptor ready on two sides ends up as one entry with both event bits.
        for (uint32_t k = 0; k < counts[i]; ++k)
            gen_fdhash_add(set->result, static_cast<int32_t>(items[i][k]), sides[i].event);
    }
    return r;
}

int32_t gen_fdset_test(int32_t fd, const gen_fdset *set, int32_t events)
{
    if (set == nullptr)
        return 0;
    // Answers from the last select, not from what was added. The result is the ready subset of
    // events, so test it for non-zero, not for 1.
    return gen_fdhash_test(set->result, fd, events);
}

void gen_fdset_release(gen_fdset *set)
{
    if (set == nullptr)
        return;
    gen_free_hook(set->read);
    gen_free_hook(set->write);
    gen_free_hook(set->except);
    if (set->result != nullptr) {
        // An entry is either in a bucket chain or on the free list, so both have to be walked
        // before the bucket array goes. The set structure itself stays with the caller and is
        // zeroed for reuse.
        for (uint32_t i = 0; i < set->result->bucket_count; ++i)
            free_chain(set->result->buckets[i]);
        free_chain(set->result->free_list);
        gen_free_hook(set->result->buckets);
        gen_free_hook(set->result);
    }
    *set = gen_fdset{};
}

void gen_fdhash_add(gen_fdhash *hash, int32_t fd, int32_t events)
{
    if (hash == nullptr)
        return;
    // Keeps the average chain at one entry or less. It also covers the empty table, where 0 equals
    // 0, so buckets exist before the mask is formed. Growth may move the array, hence link is
    // taken afterwards.
    if (hash->entry_count == hash->bucket_count)
        grow_buckets(hash);
    gen_fdhash_entry **link = &hash->buckets[hash_fd(fd) & (hash->bucket_count - 1)];
    // Stops at the entry for fd or at the null link ending the chain, which is where a new entry
    // is stored.
    while (*link != nullptr && (*link)->fd != fd)
        link = &(*link)->next;
    if (*link == nullptr) {
        gen_fdhash_entry *e = hash->free_list;
        if (e != nullptr) {
            hash->free_list = e->next;
        } else {
            e = static_cast<gen_fdhash_entry *>(gen_calloc_hook(1, sizeof *e));
            if (e == nullptr)
                no_memory();
        }
        e->fd = fd;
        // A recycled entry still carries the events of an earlier round.
        e->events = 0;
        e->next = nullptr;
        *link = e;
        ++hash->entry_count;
    }
    (*link)->events |= events;
}

int32_t gen_fdhash_test(const gen_fdhash *hash, int32_t fd, int32_t events)
{
    if (hash == nullptr || hash->buckets == nullptr)
        return 0;
    for (gen_fdhash_entry *e = hash->buckets[hash_fd(fd) & (hash->bucket_count - 1)];
         e != nullptr; e = e->next)
        if (e->fd == fd)
            return e->events & events;
    return 0;
}

// Moves the entries to the free list instead of freeing them, so the next round's adds can take
// them from there. The bucket array keeps its size.
void gen_fdhash_reset(gen_fdhash *hash)
{
    if (hash == nullptr)
        return;
    for (uint32_t i = 0; i < hash->bucket_count; ++i) {
        gen_fdhash_entry *e = hash->buckets[i];
        hash->buckets[i] = nullptr;
        while (e != nullptr) {
            gen_fdhash_entry *next = e->next;
            e->next = hash->free_list;
            hash->free_list = e;
            e = next;
        }
    }
    hash->entry_count = 0;
}

// ---- Multibyte text -------------------------------------------------------

const char *gen_setlocale(int32_t category, const char *locale)
{
    const char *r = setlocale(category, locale);
    // A null locale is only a query and leaves the cached size alone. MB_CUR_MAX depends on the
    // locale, so it is read after the change; a refused locale puts 8 back.
    if (locale != nullptr)
        mb_max = r != nullptr ? static_cast<uint8_t>(MB_CUR_MAX) : 8;
    return r;
}

int32_t gen_mb_cur_max(void)
{
    return mb_max;
}

bool gen_is_mb_byte(uint8_t byte)
{
    return (byte & 0x80) != 0;
}

int32_t gen_mblen(const char *p)
{
    if (p == nullptr)
        return -1;
    if (*p == '\0')
        return 0;
    if (!gen_is_mb_byte(static_cast<uint8_t>(*p)))
        return 1;
    // Never look past the terminator: a shorter text is an incomplete
    // character, which mblen reports as invalid.
    size_t n = strnlen(p, 2u * mb_max);
    int r = mblen(p, n);
    // Invalid or incomplete characters count as one byte, so a walk through the text always moves
    // forward. Only the terminator gives 0 and only null gives -1.
    return r < 1 ? 1 : r;
}

// Finds a character boundary near byte limit. Take "a", a two-byte character and "b" in a UTF-8
// locale with limit 2: floor gives 0, the start of the last character ending within the limit; fit
// gives 1, the end of the characters that fit; ceiling gives 3, the first boundary beyond the
// limit.
const char *gen_mb_position(const char *text, int32_t limit, int32_t mode,
                            bool stop_on_invalid, int32_t *offset,
                            int32_t *count, int32_t *length)
{
    if (text == nullptr)
        return nullptr;
    if (limit < 0)
        limit = 0;
    int32_t pos = 0;
    // When no count is wanted, a long text is entered mb_max bytes before the limit: with limit
    // 100 and mb_max 8 the walk starts at 92. The length test ensures that this position lies
    // inside the text. A count needs the walk from the start.
    if (count == nullptr && mb_max < limit &&
        strnlen(text, static_cast<size_t>(limit) + 1) > static_cast<size_t>(limit))
        pos = limit - mb_max;

    int32_t n = 0;
    int32_t len = 1;  // of the character at the stop; 1 at the end
    bool remembered = false;
    int32_t r_pos = 0;
    int32_t r_count = 0;
    int32_t r_len = 0;
    while (text[pos] != '\0') {
        int32_t l = gen_mblen(text + pos);
        if (l < 1) {
            l = 1;
            if (stop_on_invalid) {
                len = 1;
                break;
            }
        }
        len = l;
        // Floor remembers each character that fits, because the walk stops one character too far
        // for it.
        if (mode == GEN_MB_FLOOR) {
            if (pos + l > limit)
                break;
            remembered = true;
            r_pos = pos;
            r_count = n;
            r_len = l;
        } else if (mode == GEN_MB_FIT) {
            if (pos + l > limit)
                break;
        } else if (pos > limit) {
            break;
        }
        pos += l;
        ++n;
    }
    // The terminator is reported as length 1, not 0.
    if (text[pos] == '\0')
        len = 1;

    // Steps back to the last character that fitted. Where the text ends well before the limit, the
    // end itself is the answer: "abc" gives 3 for limit 10, but 2 for limit 3.
    if (mode == GEN_MB_FLOOR && pos + len > limit) {
        if (remembered && r_pos != pos) {
            pos = r_pos;
            n = r_count;
            len = r_len;
        } else if (pos != 0) {
            GEN_ASSERT(false, "MB_CUR_MAX=%d too small", static_cast<int>(mb_max));
        }
    }
    if (offset != nullptr)
        *offset = pos;
    if (count != nullptr)
        *count = n;
    if (length != nullptr)
        *length = len;
    return text + pos;
}

namespace {

// Picks one output: 0 offset, 1 count, 2 length. Unwanted outputs stay null, which matters for
// count, since a non-null count forces the walk from the start of the text.
int32_t mb_number(const char *text, int32_t limit, int32_t mode, int which)
{
    if (text == nullptr)
        return kNoText;
    int32_t v[3] = {0, 0, 0};
    gen_mb_position(text, limit, mode, false, which == 0 ? &v[0] : nullptr,
                    which == 1 ? &v[1] : nullptr, which == 2 ? &v[2] : nullptr);
    return v[which];
}

}  // namespace

const char *gen_mb_floor(const char *text, int32_t limit)
{
    return gen_mb_position(text, limit, GEN_MB_FLOOR, false, nullptr, nullptr, nullptr);
}

int32_t gen_mb_floor_offset(const char *text, int32_t limit)
{
    return mb_number(text, limit, GEN_MB_FLOOR, 0);
}

int32_t gen_mb_floor_count(const char *text, int32_t limit)
{
    // Counts the characters before the returned position, so "abcd" with limit 2 gives 1.
    return mb_number(text, limit, GEN_MB_FLOOR, 1);
}

int32_t gen_mb_floor_length(const char *text, int32_t limit)
{
    return mb_number(text, limit, GEN_MB_FLOOR, 2);
}

const char *gen_mb_fit(const char *text, int32_t limit)
{
    return gen_mb_position(text, limit, GEN_MB_FIT, false, nullptr, nullptr, nullptr);
}

int32_t gen_mb_fit_offset(const char *text, int32_t limit)
{
    return mb_number(text, limit, GEN_MB_FIT, 0);
}

int32_t gen_mb_fit_count(const char *text, int32_t limit)
{
    return mb_number(text, limit, GEN_MB_FIT, 1);
}

int32_t gen_mb_fit_length(const char *text, int32_t limit)
{
    // Length of the character at the stop, which is the first one that did not fit, or 1 at the
    // end of the text.
    return mb_number(text, limit, GEN_MB_FIT, 2);
}

const char *gen_mb_ceil(const char *text, int32_t limit)
{
    return gen_mb_position(text, limit, GEN_MB_CEILING, false, nullptr, nullptr, nullptr);
}

int32_t gen_mb_ceil_offset(const char *text, int32_t limit)
{
    return mb_number(text, limit, GEN_MB_CEILING, 0);
}

int32_t gen_mb_ceil_count(const char *text, int32_t limit)
{
    // Includes a character that straddles the limit, since the position lies behind it.
    return mb_number(text, limit, GEN_MB_CEILING, 1);
}

int32_t gen_mb_ceil_length(const char *text, int32_t limit)
{
    return mb_number(text, limit, GEN_MB_CEILING, 2);
}

// Counts 16-bit units, so a surrogate pair counts as two; null gives 0.
int32_t gen_wcslen16(const uint16_t *text)
{
    int32_t n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    return n;
}

// Stores one unit and returns the next position, so calls can be chained; a null position stays
// null. There is no bounds check and no terminator is added: room and a final 0 are up to the
// caller.
uint16_t *gen_put_wchar16(uint16_t *pos, uint16_t unit)
{
    if (pos == nullptr)
        return pos;
    *pos = unit;
    return pos + 1;
}
