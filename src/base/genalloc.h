// Allocation of the whole program.
//
// Every block comes from the three hooks below; the global operator new and
// operator delete route to them too, so that one replacement changes the
// allocator everywhere. The hooks hold their defaults from the first
// instruction (static initialisation), before any start-up code runs.
//
// A non-zero request never comes back as a null pointer: exhausted memory
// ends the process with exit code 3 (gen_out_of_memory), and so does a
// count x size that overflows 64 bits. The hooks, the scratch pool and the
// string vectors are meant for single-threaded use and take no locks.
//
// Ownership: a block or string handed back by these functions belongs to the
// caller, who releases it through gen_free_hook, except the scratch buffers,
// which stay owned by the pool.
#ifndef OSTRIX_BASE_GENALLOC_H
#define OSTRIX_BASE_GENALLOC_H

#include <cstddef>
#include <cstdint>

typedef void *(*gen_calloc_fn)(uint64_t count, uint64_t size);
typedef void *(*gen_realloc_fn)(void *block, int64_t size);
typedef void (*gen_free_fn)(void *block);

// count x size bytes, zero-filled; a count of 0 gives null.
extern gen_calloc_fn gen_calloc_hook;
// Resize; a size of 0 or less releases the block and gives null; a null
// block is a fresh zero-filled allocation. Bytes added to an existing block
// are not cleared.
extern gen_realloc_fn gen_realloc_hook;
// Release; null is ignored.
extern gen_free_fn gen_free_hook;

void *gen_default_calloc(uint64_t count, uint64_t size);
void *gen_default_realloc(void *block, int64_t size);
void gen_default_free(void *block);
// A release that does nothing.
void gen_noop_free(void *block);
// The release installed at exit: at-exit handlers and static destructors
// may still reach a block that another one released, so the block is only
// set aside. Once every handler and destructor of the program has run, the
// blocks set aside go to the release that was in place when the exit began
// (gen_hold_releases_at_exit); releases after that do nothing.
void gen_held_free(void *block);
// Installs gen_held_free in place of the current release.
void gen_hold_releases_at_exit(void);

// Writes the out-of-memory line to standard error without formatting,
// allocating or going through the message hook, then gen_exit_hook(3).
// Returns only when a replaced exit hook does.
void gen_out_of_memory(uint64_t requested);
// One write of len bytes to descriptor 2, repeated while interrupted (EINTR).
void gen_raw_stderr_write(const char *text, size_t len);
// '0'-'9' for 0-9, 'A'-'F' for 10-15.
char gen_hex_digit(int value);

// gen_realloc_hook(block, count x size); a product that overflows ends the
// process like an overflowing gen_default_calloc.
void *gen_realloc_array(void *block, int64_t count, int64_t size);
// A new zero-filled copy of n bytes of src; null src gives null.
void *gen_memdup(const void *src, uint64_t n);
// Releases *slot through gen_free_hook and clears it; a null slot is ignored.
void gen_free_and_clear(void **slot);
template <typename T>
inline void gen_free_and_clear(T **slot)
{
    if (!slot)
        return;
    gen_free_hook(const_cast<void *>(static_cast<const void *>(*slot)));
    *slot = nullptr;
}

// Round-robin scratch buffers for short-lived text. A buffer stays untouched
// for at least slots - 1 further calls from any caller; callers never release
// it. Size 0 gives null. The contents are not cleared (except by _zeroed).
void *gen_scratch_buffer(int32_t slots, uint64_t size);
void *gen_scratch_buffer_zeroed(int32_t slots, uint64_t size);
char *gen_scratch_strcpy(int32_t slots, const char *s);

// String vectors: an array of owned strings and its count, held by the
// caller. The empty vector is {null, 0}.
void gen_strv_init(char ***array, uint32_t *count);
void gen_strv_free(char ***array, uint32_t *count);
char *gen_strv_add(char ***array, uint32_t *count, const char *s);
char *gen_strv_addn(char ***array, uint32_t *count, const char *s, int64_t n);
// count 0xFFFFFFFF: the source is counted up to its first null entry. With
// terminate set, the copy carries one extra null entry. result_count may be
// null.
void gen_strv_copy(char ***result, uint32_t *result_count, char *const *src,
                   uint32_t count, uint8_t terminate);
// Index of the first entry equal to s (exactly when exact_case is set, else
// ASCII case-insensitively), or -1.
int32_t gen_strv_index(char *const *array, int32_t count, const char *s,
                       uint8_t exact_case);

#endif  // OSTRIX_BASE_GENALLOC_H
