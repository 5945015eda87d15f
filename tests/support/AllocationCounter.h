#pragma once

#include <cstdint>

namespace kestrel::test
{

/** Counts the heap allocations made on the calling thread while it lives:
    operator new and the C allocator alike, since JUCE's heap blocks call
    malloc directly. A program that links this replaces the global
    allocation functions. Scopes may nest. */
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    int64_t count() const;

private:
    int64_t start;
    bool wasCounting;
};

} // namespace kestrel::test
