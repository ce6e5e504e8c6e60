#include "base/genalloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "base/genexit.h"
#include "base/genout.h"
#include "base/genstr.h"

// The global operators new and delete live in gennew.cpp. Taking anything
// from this file takes them along too: a sanitizer's runtime already defines
// operator new when the library archive is searched, and without this
// reference the program would keep that one, bypassing the hooks.
extern const char gen_new_operators[];
[[gnu::used]] static const char *const gen_new_operators_ref = gen_new_operators;

gen_calloc_fn gen_calloc_hook = gen_default_calloc;
gen_realloc_fn gen_realloc_hook = gen_default_realloc;
gen_free_fn gen_free_hook = gen_default_free;

namespace {

// Below this sum of count and size the product cannot overflow 64 bits, so
// the common request pays one addition and one comparison.
constexpr uint64_t kCheapProductLimit = 0x1FFFFFFFFull;

void refuse_allocation(uint64_t count, uint64_t size)
{
    gen_fatal(3, "Attempt to allocate %#zx * %#zx bytes\n", (size_t)count,
              (size_t)size);
}

}  // namespace

void *gen_default_calloc(uint64_t count, uint64_t size)
{
    if (count == 0)
        return nullptr;
    // Either operand alone above the limit is tested too, so that a sum that
    // wraps around cannot pass a huge product; a size of 0 never overflows
    // (and must not reach the divisions).
    if ((count > kCheapProductLimit || size > kCheapProductLimit ||
         count + size > kCheapProductLimit) &&
        size != 0) {
        if (UINT64_MAX / size <= count || UINT64_MAX / count <= size) {
            refuse_allocation(count, size);
            return nullptr;
        }
    }
    void *block = calloc(count, size);
    if (!block)
        gen_out_of_memory(count * size);
    return block;
}

void *gen_default_realloc(void *block, int64_t size)
{
    if (size <= 0) {
        gen_free_hook(block);
        return nullptr;
    }
    if (!block)
        return gen_calloc_hook(1, (uint64_t)size);
    void *grown = realloc(block, (size_t)size);
    if (!grown)
        gen_out_of_memory((uint64_t)size);
    return grown;
}

void gen_default_free(void *block)
{
    if (block)
        free(block);
}

void gen_noop_free(void *block)
{
    (void)block;
}

namespace {

// The blocks released while the process winds down. Made before any other
// static object of the program, so that its destructor runs after theirs
// and after every at-exit handler the program registers. Its own list comes
// from the C library directly: the hooks may be anyone's by then.
struct HeldReleases {
    gen_free_fn release = nullptr;
    void **blocks = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    ~HeldReleases()
    {
        gen_free_fn to = release;
        gen_free_hook = gen_noop_free;
        for (size_t i = 0; i < count; ++i)
            to(blocks[i]);
        free(blocks);
        blocks = nullptr;
        count = capacity = 0;
    }
};

[[gnu::init_priority(101)]] HeldReleases g_held;

}  // namespace

void gen_held_free(void *block)
{
    if (!block)
        return;
    if (g_held.count == g_held.capacity) {
        size_t capacity = g_held.capacity ? g_held.capacity * 2 : 256;
        void **grown = static_cast<void **>(realloc(g_held.blocks, capacity * sizeof(void *)));
        // No room to remember it: the block stays as it is, never released.
        if (!grown)
            return;
        g_held.blocks = grown;
        g_held.capacity = capacity;
    }
    g_held.blocks[g_held.count++] = block;
}

void gen_hold_releases_at_exit(void)
{
    if (gen_free_hook == gen_held_free)
        return;
    g_held.release = gen_free_hook;
    gen_free_hook = gen_held_free;
}

char gen_hex_digit(int value)
{
    return (char)(value < 10 ? '0' + value : 'A' + (value - 10));
}

void gen_raw_stderr_write(const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(2, text, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += n;
        len -= (size_t)n;
    }
}

// The formatter and the message hook may need memory themselves, so the
// line is assembled by hand on the stack.
void gen_out_of_memory(uint64_t requested)
{
    static const char kHead[] = "fatal: Out of memory (0x";
    static const char kTail[] = " bytes requested)\n";
    char line[512];
    size_t len = 0;

    const char *name = gen_getprogname();
    if (name) {
        size_t name_len = strlen(name);
        size_t room = sizeof line - (sizeof kHead + 16 + sizeof kTail) - 2;
        if (name_len > room)
            name_len = room;
        memcpy(line + len, name, name_len);
        len += name_len;
        memcpy(line + len, ": ", 2);
        len += 2;
    }
    memcpy(line + len, kHead, sizeof kHead - 1);
    len += sizeof kHead - 1;
    for (int shift = 60; shift >= 0; shift -= 4)
        line[len++] = gen_hex_digit((int)((requested >> shift) & 0xF));
    memcpy(line + len, kTail, sizeof kTail - 1);
    len += sizeof kTail - 1;
    gen_raw_stderr_write(line, len);

    gen_fatal_notify("OUT_OF_MEM", 0);
    gen_exit_hook(3);
}

void *gen_realloc_array(void *block, int64_t count, int64_t size)
{
    int64_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        refuse_allocation((uint64_t)count, (uint64_t)size);
        return nullptr;
    }
    return gen_realloc_hook(block, bytes);
}

void *gen_memdup(const void *src, uint64_t n)
{
    if (!src)
        return nullptr;
    void *copy = gen_calloc_hook(1, n);
    if (copy && n)
        memcpy(copy, src, n);
    return copy;
}

void gen_free_and_clear(void **slot)
{
    if (!slot)
        return;
    gen_free_hook(*slot);
    *slot = nullptr;
}

namespace {

struct ScratchSlot {
    uint64_t capacity;
    void *buffer;
};

// Owned by the pool and never released.
ScratchSlot *scratch_slots = nullptr;
int32_t scratch_count = 0;
// Shared by every caller; -1 so that the first call takes slot 0.
int32_t scratch_cursor = -1;

}  // namespace

void *gen_scratch_buffer(int32_t slots, uint64_t size)
{
    if (size == 0)
        return nullptr;
    if (slots < 1)
        slots = 1;
    if (size > (uint64_t)INT64_MAX) {
        gen_out_of_memory(size);
        return nullptr;
    }
    if (scratch_count < slots) {
        scratch_slots = static_cast<ScratchSlot *>(gen_realloc_array(
            scratch_slots, slots, (int64_t)sizeof(ScratchSlot)));
        memset(scratch_slots + scratch_count, 0,
               (size_t)(slots - scratch_count) * sizeof(ScratchSlot));
        scratch_count = slots;
    }
    if (++scratch_cursor == scratch_count)
        scratch_cursor = 0;
    ScratchSlot &slot = scratch_slots[scratch_cursor];
    if (slot.capacity < size) {
        slot.buffer = gen_realloc_hook(slot.buffer, (int64_t)size);
        slot.capacity = size;
    }
    return slot.buffer;
}

void *gen_scratch_buffer_zeroed(int32_t slots, uint64_t size)
{
    void *buffer = gen_scratch_buffer(slots, size);
    if (buffer)
        memset(buffer, 0, size);
    return buffer;
}

char *gen_scratch_strcpy(int32_t slots, const char *s)
{
    if (!s)
        return nullptr;
    size_t n = strlen(s) + 1;
    char *buffer = static_cast<char *>(gen_scratch_buffer(slots, n));
    if (buffer)
        memcpy(buffer, s, n);
    return buffer;
}

void gen_strv_init(char ***array, uint32_t *count)
{
    *array = nullptr;
    *count = 0;
}

void gen_strv_free(char ***array, uint32_t *count)
{
    if (*array) {
        for (uint32_t i = 0; i < *count; i++)
            gen_free_hook((*array)[i]);
        gen_free_hook(*array);
    }
    *array = nullptr;
    *count = 0;
}

namespace {

char *strv_append(char ***array, uint32_t *count, char *copy)
{
    char **grown = static_cast<char **>(gen_realloc_array(
        *array, (int64_t)*count + 1, (int64_t)sizeof(char *)));
    grown[*count] = copy;
    *array = grown;
    ++*count;
    return copy;
}

}  // namespace

char *gen_strv_add(char ***array, uint32_t *count, const char *s)
{
    return strv_append(array, count, gen_strdup(s));
}

char *gen_strv_addn(char ***array, uint32_t *count, const char *s, int64_t n)
{
    return strv_append(array, count, gen_strndup(s, n));
}

void gen_strv_copy(char ***result, uint32_t *result_count, char *const *src,
                   uint32_t count, uint8_t terminate)
{
    if (!src) {
        *result = nullptr;
        if (result_count)
            *result_count = 0;
        return;
    }
    if (count == 0xFFFFFFFFu) {
        count = 0;
        while (src[count])
            count++;
    }
    uint64_t entries = (uint64_t)count + (terminate ? 1 : 0);
    char **copy = static_cast<char **>(gen_calloc_hook(entries, sizeof(char *)));
    for (uint32_t i = 0; i < count; i++)
        copy[i] = gen_strdup(src[i]);
    *result = copy;
    if (result_count)
        *result_count = count;
}

int32_t gen_strv_index(char *const *array, int32_t count, const char *s,
                       uint8_t exact_case)
{
    if (!array || !s)
        return -1;
    for (int32_t i = 0; i < count; i++) {
        bool same = exact_case ? gen_strequal_exact(array[i], s)
                               : gen_strequal(array[i], s);
        if (same)
            return i;
    }
    return -1;
}
