// Counts the allocations made through gen_calloc_hook and gen_realloc_hook
// while it lives, to check the operations that promise to allocate nothing.
#ifndef OSTRIX_TESTS_BASE_ALLOC_COUNT_H
#define OSTRIX_TESTS_BASE_ALLOC_COUNT_H

#include <cstdint>

#include "base/genalloc.h"

// Puts static wrappers in place of the calloc and realloc hooks, adds one to a count for each
// call, and passes the call on to the hooks found at construction, which the destructor restores.
// Plain function pointers carry no object, so the count and the forwarding targets are
// function-local statics shared by the instances. Only one may live at a time: a second would save
// the wrappers as its targets, and they would call themselves.
class AllocationCounter {
public:
    AllocationCounter()
        : savedCalloc_(gen_calloc_hook), savedRealloc_(gen_realloc_hook)
    {
        count() = 0;
        prevCalloc() = savedCalloc_;
        prevRealloc() = savedRealloc_;
        gen_calloc_hook = &AllocationCounter::countingCalloc;
        gen_realloc_hook = &AllocationCounter::countingRealloc;
    }
    ~AllocationCounter()
    {
        gen_calloc_hook = savedCalloc_;
        gen_realloc_hook = savedRealloc_;
    }
    AllocationCounter(const AllocationCounter &) = delete;
    AllocationCounter &operator=(const AllocationCounter &) = delete;

    int64_t allocations() const { return count(); }
    void reset() { count() = 0; }

private:
    static int64_t &count()
    {
        static int64_t n = 0;
        return n;
    }
    static gen_calloc_fn &prevCalloc()
    {
        static gen_calloc_fn f = nullptr;
        return f;
    }
    static gen_realloc_fn &prevRealloc()
    {
        static gen_realloc_fn f = nullptr;
        return f;
    }
    static void *countingCalloc(uint64_t n, uint64_t size)
    {
        ++count();
        return prevCalloc()(n, size);
    }
    static void *countingRealloc(void *block, int64_t size)
    {
        // Under the default hook a realloc of null counts twice, here and in the calloc hook it
        // goes through.
        ++count();
        return prevRealloc()(block, size);
    }

    gen_calloc_fn savedCalloc_;
    gen_realloc_fn savedRealloc_;
};

#endif  // OSTRIX_TESTS_BASE_ALLOC_COUNT_H
