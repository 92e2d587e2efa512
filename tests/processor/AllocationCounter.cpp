/*
 * Replaces the global allocation functions and operators so that a test can count the heap
 * allocations a piece of code makes. A request first passes through noteAllocation(), which adds
 * one to a thread-local total if counting is on for that thread, and then goes on to glibc. A
 * scope object switches counting on and remembers where the total stood, so its count is a
 * difference and the total is not reset. Open, read and close a scope on the same thread, and
 * close nested scopes in reverse order.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// glibc's own allocator entry points, so the replacements below can forward to them.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
    // Plain thread-local integers: no constructor, so reading them never allocates itself.
    thread_local bool counting = false;
    thread_local std::size_t allocations = 0;

    inline void noteAllocation() noexcept
    {
        // Counts requests, not successes: the callers run this before glibc is asked, so a failed
        // allocation adds one too.
        if (counting)
            ++allocations;
    }

    void* allocateOrThrow (std::size_t size)
    {
        noteAllocation();
        // Calling glibc directly, not the malloc below, keeps one new from counting twice. A zero
        // size becomes 1 because operator new must return a non-null pointer even then.
        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
    {
        noteAllocation();
        if (auto* p = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }
}

// Example: an outer scope opens at total 5 and two allocations follow, so an inner one starts at
// 7. After three more the total is 10: the inner reports 3, the outer 5.
AllocationCounter::AllocationCounter() noexcept
    : startCount (allocations), wasCounting (counting)
{
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    // Restoring the saved flag, not clearing it, lets an enclosing scope go on counting.
    counting = wasCounting;
}

std::size_t AllocationCounter::getCount() const noexcept
{
    return allocations - startCount;
}

//==============================================================================
extern "C"
{
    void* malloc (std::size_t size) noexcept              { noteAllocation(); return __libc_malloc (size); }
    void* calloc (std::size_t count, std::size_t size) noexcept { noteAllocation(); return __libc_calloc (count, size); }
    // Adds one per call, even if glibc resizes the block in place.
    void* realloc (void* p, std::size_t size) noexcept    { noteAllocation(); return __libc_realloc (p, size); }
    void free (void* p) noexcept                          { __libc_free (p); }
    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept { noteAllocation(); return __libc_memalign (alignment, size); }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        auto* p = __libc_memalign (alignment, size);
        // On failure the error is the return value and *result stays untouched.
        if (p == nullptr)
            return 12; // ENOMEM
        *result = p;
        return 0;
    }
}

void* operator new (std::size_t size)                                          { return allocateOrThrow (size); }
void* operator new[] (std::size_t size)                                        { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept          { noteAllocation(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept        { noteAllocation(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t alignment)              { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment)            { return allocateAlignedOrThrow (size, alignment); }

void operator delete (void* p) noexcept                                        { __libc_free (p); }
void operator delete[] (void* p) noexcept                                      { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept                           { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept                         { __libc_free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept                 { __libc_free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept               { __libc_free (p); }
// Aligned blocks need no separate release path, since glibc's free accepts memalign pointers.
void operator delete (void* p, std::align_val_t) noexcept                      { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                    { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept         { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept       { __libc_free (p); }
