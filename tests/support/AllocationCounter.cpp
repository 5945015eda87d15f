/*
 * Replaces the global C++ allocation functions and the C malloc, calloc, realloc and free with
 * wrappers that forward to glibc's internal __libc_ entry points. When the calling thread's
 * counting flag is on, each wrapper adds one to that thread's allocation tally.
 * ScopedAllocationCount records the tally and the flag when it is built, turns counting on, and
 * puts the flag back when it is destroyed, so nested scopes each report only what happened since
 * they started. Frees never change the tally.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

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
// Thread-local, so allocations on other threads never reach a scope's count.
thread_local bool counting = false;
thread_local int64_t allocations = 0;

void* allocate (std::size_t size)
{
    if (counting)
        ++allocations;
    // A zero-byte request becomes one byte, so operator new still returns a distinct non-null
    // pointer; a null from malloc becomes std::bad_alloc.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (counting)
        ++allocations;
    auto alignment = (std::size_t) align;
    // Rounds the size up to a multiple of the alignment: size 10 with alignment 16 gives (10 + 15)
    // / 16 * 16 = 16, and size 0 also gives 16.
    std::size_t rounded = ((size == 0 ? 1 : size) + alignment - 1) / alignment * alignment;
    if (void* p = __libc_memalign (alignment, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace kestrel::test
{

// The running total is recorded rather than reset, so an outer scope still counts what inner
// scopes saw; wasCounting lets the destructor restore the outer scope's state.
ScopedAllocationCount::ScopedAllocationCount() : start (allocations), wasCounting (counting) { counting = true; }

ScopedAllocationCount::~ScopedAllocationCount() { counting = wasCounting; }

int64_t ScopedAllocationCount::count() const { return allocations - start; }

} // namespace kestrel::test

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn the bad_alloc from allocate into a null return.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t align) { return allocateAligned (size, align); }
void* operator new[] (std::size_t size, std::align_val_t align) { return allocateAligned (size, align); }
// Every delete form goes to __libc_free, because both allocate paths obtain their memory from
// glibc.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { __libc_free (p); }

// JUCE's heap blocks call the C allocator directly, so count it too.
extern "C" void* malloc (std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t n, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_calloc (n, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    // A realloc counts as one allocation even when it only shrinks the block.
    if (counting)
        ++allocations;
    return __libc_realloc (p, size);
}

extern "C" void free (void* p) { __libc_free (p); }
