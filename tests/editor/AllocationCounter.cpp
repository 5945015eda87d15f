/*
 * Replaces the global scalar and array new and delete with malloc and free, counting each new made
 * on the current thread while that thread's flag is on. ScopedAllocationCount turns the flag on
 * for its lifetime, records the counter at construction and reports the difference. On destruction
 * it restores the previous flag, so a nested scope leaves an outer one still counting.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// Global replacements that count allocations per thread; the counting is
// switched on only inside a ScopedAllocationCount.
namespace
{
    thread_local bool counting = false;
    thread_local std::size_t allocations = 0;

    void* allocate (std::size_t size)
    {
        if (counting)
            ++allocations;

        // A zero-byte request asks malloc for one byte, so new still returns a distinct non-null
        // pointer. A null result throws std::bad_alloc, which the nothrow forms turn back into
        // nullptr.
        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
} // namespace

void* operator new (std::size_t size)                                   { return allocate (size); }
void* operator new[] (std::size_t size)                                 { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void operator delete (void* p) noexcept                                 { std::free (p); }
void operator delete[] (void* p) noexcept                               { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                    { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                  { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept          { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept        { std::free (p); }

namespace kestrel::test
{

ScopedAllocationCount::ScopedAllocationCount()
    : start (allocations), wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    counting = wasCounting;
}

std::size_t ScopedAllocationCount::count() const
{
    return allocations - start;
}

} // namespace kestrel::test
