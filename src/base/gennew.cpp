// The global allocation operators of the whole program route to the base
// library's hooks, so that one replacement of the hooks changes the
// allocator everywhere. Every block is zero-filled; exhausted memory ends the
// process inside the hook, so no form ever hands back null.
#include <cstddef>
#include <cstdint>
#include <new>

#include "base/genalloc.h"

// Referenced from genalloc.cpp so that these operators are linked into every
// program that uses the allocation hooks.
extern const char gen_new_operators[] = "gennew";

namespace {

void *hook_new(std::size_t size)
{
    void *block = gen_calloc_hook(1, size);
    if (!block) {
        // Only a replaced hook can get here; a replaced exit hook that
        // returns leaves the standard answer.
        gen_out_of_memory(size);
        throw std::bad_alloc();
    }
    return block;
}

// The hooks promise only the platform's fundamental alignment, so an
// over-aligned block is carved out of a larger one; the word just below the
// aligned address remembers the start of the larger block for the release.
void *hook_new_aligned(std::size_t size, std::align_val_t align)
{
    std::size_t a = static_cast<std::size_t>(align);
    if (a < alignof(void *))
        a = alignof(void *);
    std::size_t extra = a - 1 + sizeof(void *);
    if (size > SIZE_MAX - extra) {
        gen_out_of_memory(size);
        throw std::bad_alloc();
    }
    char *raw = static_cast<char *>(hook_new(size + extra));
    uintptr_t start = reinterpret_cast<uintptr_t>(raw + sizeof(void *));
    uintptr_t aligned = (start + a - 1) & ~(uintptr_t)(a - 1);
    void **block = reinterpret_cast<void **>(aligned);
    block[-1] = raw;
    return block;
}

void hook_delete(void *block)
{
    gen_free_hook(block);
}

void hook_delete_aligned(void *block)
{
    if (block)
        gen_free_hook(static_cast<void **>(block)[-1]);
}

}  // namespace

void *operator new(std::size_t size)
{
    return hook_new(size);
}

void *operator new[](std::size_t size)
{
    return hook_new(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return hook_new(size);
    } catch (...) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return hook_new(size);
    } catch (...) {
        return nullptr;
    }
}

void *operator new(std::size_t size, std::align_val_t align)
{
    return hook_new_aligned(size, align);
}

void *operator new[](std::size_t size, std::align_val_t align)
{
    return hook_new_aligned(size, align);
}

void *operator new(std::size_t size, std::align_val_t align,
                   const std::nothrow_t &) noexcept
{
    try {
        return hook_new_aligned(size, align);
    } catch (...) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, std::align_val_t align,
                     const std::nothrow_t &) noexcept
{
    try {
        return hook_new_aligned(size, align);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void *block) noexcept
{
    hook_delete(block);
}

void operator delete[](void *block) noexcept
{
    hook_delete(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    hook_delete(block);
}

void operator delete[](void *block, std::size_t) noexcept
{
    hook_delete(block);
}

void operator delete(void *block, const std::nothrow_t &) noexcept
{
    hook_delete(block);
}

void operator delete[](void *block, const std::nothrow_t &) noexcept
{
    hook_delete(block);
}

void operator delete(void *block, std::align_val_t) noexcept
{
    hook_delete_aligned(block);
}

void operator delete[](void *block, std::align_val_t) noexcept
{
    hook_delete_aligned(block);
}

void operator delete(void *block, std::size_t, std::align_val_t) noexcept
{
    hook_delete_aligned(block);
}

void operator delete[](void *block, std::size_t, std::align_val_t) noexcept
{
    hook_delete_aligned(block);
}

void operator delete(void *block, std::align_val_t,
                     const std::nothrow_t &) noexcept
{
    hook_delete_aligned(block);
}

void operator delete[](void *block, std::align_val_t,
                       const std::nothrow_t &) noexcept
{
    hook_delete_aligned(block);
}
